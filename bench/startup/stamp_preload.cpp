// libkaldo-bench-stamps.so: LD_PRELOAD it into a GTK + WebKit program to see where its
// start-up goes without changing it. Prints "S <step> <CLOCK_MONOTONIC ns>" on stderr at
// a few calls every such program makes on the main thread (and once when the libraries
// are loaded, just before main). A diagnostic for the start-up benchmark only.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>

namespace {

void stamp(const char* step) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "S %s %lld\n", step, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

[[gnu::constructor]] void loaded() { stamp("libraries_loaded"); }

}  // namespace

extern "C" {

void gtk_init(int* argc, char*** argv) {
    stamp("gtk_init");
    next<void (*)(int*, char***)>("gtk_init")(argc, argv);
    stamp("gtk_init_done");
}

gboolean gtk_init_check(int* argc, char*** argv) {
    stamp("gtk_init");
    const gboolean done = next<gboolean (*)(int*, char***)>("gtk_init_check")(argc, argv);
    stamp("gtk_init_done");
    return done;
}

JSCContext* jsc_context_new() {
    stamp("jsc_context");
    JSCContext* context = next<JSCContext* (*)()>("jsc_context_new")();
    stamp("jsc_context_done");
    return context;
}

GtkWidget* gtk_window_new(GtkWindowType type) {
    stamp("window_new");
    return next<GtkWidget* (*)(GtkWindowType)>("gtk_window_new")(type);
}

WebKitWebContext* webkit_web_context_new_with_website_data_manager(WebKitWebsiteDataManager* manager) {
    stamp("web_context");
    return next<WebKitWebContext* (*)(WebKitWebsiteDataManager*)>(
        "webkit_web_context_new_with_website_data_manager")(manager);
}

WebKitWebContext* webkit_web_context_get_default() {
    stamp("web_context");
    return next<WebKitWebContext* (*)()>("webkit_web_context_get_default")();
}

void gtk_widget_show_all(GtkWidget* widget) {
    stamp("show_all");
    next<void (*)(GtkWidget*)>("gtk_widget_show_all")(widget);
    stamp("show_all_done");
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
    stamp("load_uri");
    next<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri")(view, uri);
}

void webkit_uri_scheme_request_finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length,
                                      const gchar* type) {
    stamp("scheme_answered");
    next<void (*)(WebKitURISchemeRequest*, GInputStream*, gint64, const gchar*)>("webkit_uri_scheme_request_finish")(
        request, stream, length, type);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request,
                                                    WebKitURISchemeResponse* response) {
    stamp("scheme_answered");
    next<void (*)(WebKitURISchemeRequest*, WebKitURISchemeResponse*)>(
        "webkit_uri_scheme_request_finish_with_response")(request, response);
}

void gtk_main() {
    stamp("gtk_main");
    next<void (*)()>("gtk_main")();
}

}  // extern "C"
