// kaldo-bare-webview [--accel=default|never|auto] [--instant-save] [--sandbox] [ADDRESS]
//
// The least a GTK program can do to show the selection page: one 1280 x 800 window named
// KALDO holding one webview, the page served from the "kaldo" scheme (ADDRESS defaults to
// kaldo://localhost/index.html, as the product opens it; any https address is loaded as
// it is). The start-up benchmark compares the product against it.
//   --accel=default  the engine's own hardware acceleration policy
//   --accel=never    hardware acceleration policy NEVER
//   --accel=auto     the product's rule: NEVER unless a DRM render node exists
//   --instant-save   gives the page a stand-in for the product's interface whose
//                    save_shop_config answers at once with https://NAME.<base domain>/ (no
//                    check, no file): what the engine alone costs from Return to the
//                    shop's request, the floor under the product's save.
//   --sandbox        the web process in the engine's own sandbox (bubblewrap), as the
//                    product has it: what confinement alone costs the engine
// Prints "T <event> <CLOCK_MONOTONIC ns>" lines on stdout (main, view, load steps) for
// anyone looking for where the time goes. Runs until its window is closed or it is killed.
#include <dirent.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "selection_page.h"

namespace {

enum class Accel { engine_default,
                   never,
                   automatic };

// Installed before the page's own script runs, as the product's interface is.
constexpr const char* instant_save_script =
    "window.kaldoDesktop = { invoke: function (command, args) {"
    "  if (command === 'save_shop_config') return Promise.resolve('https://' + args.subdomain + '." KALDO_BASE_DOMAIN
    "/');"
    "  return Promise.reject(new Error('absent')); } };";

void stamp(const char* event) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("T %s %lld\n", event, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

bool has_render_node() {
    DIR* dir = opendir("/dev/dri");
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "renderD", 7) == 0) found = true;
    }
    closedir(dir);
    return found;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* page = g_memory_input_stream_new_from_data(selection_page, selection_page_size, nullptr);
    webkit_uri_scheme_request_finish(request, page, static_cast<gint64>(selection_page_size), "text/html");
    g_object_unref(page);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) stamp("load_committed");
    if (event == WEBKIT_LOAD_FINISHED) stamp("load_finished");
}

gboolean on_first_draw(GtkWidget* widget, cairo_t*, gpointer) {
    stamp("first_draw");
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_draw), nullptr);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    stamp("main");
    Accel accel = Accel::engine_default;
    bool instant_save = false;
    bool sandbox = false;
    const char* address = "kaldo://localhost/index.html";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--accel=default") {
            accel = Accel::engine_default;
        } else if (arg == "--accel=never") {
            accel = Accel::never;
        } else if (arg == "--accel=auto") {
            accel = Accel::automatic;
        } else if (arg == "--instant-save") {
            instant_save = true;
        } else if (arg == "--sandbox") {
            sandbox = true;
        } else if (!arg.starts_with("--")) {
            address = argv[i];
        } else {
            std::fprintf(stderr, "usage: %s [--accel=default|never|auto] [--instant-save] [--sandbox] [ADDRESS]\n", argv[0]);
            return 2;
        }
    }
    gtk_init(nullptr, nullptr);
    stamp("gtk_init");

    WebKitWebContext* context = webkit_web_context_get_default();
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "kaldo", serve_page, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (instant_save) {
        WebKitUserScript* script = webkit_user_script_new(
            instant_save_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (accel == Accel::never || (accel == Accel::automatic && !has_render_node())) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "draw", G_CALLBACK(on_first_draw), nullptr);
    stamp("view");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "KALDO");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, address);
    stamp("shown");
    gtk_main();
    return 0;
}
