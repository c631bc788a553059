// kaldo-bare-webview-gtk4 [--accel=default|never|auto] [--instant-save] [--gsk=cairo] [ADDRESS]
//
// The bare webview on the newer toolkit (GTK 4 + WebKitGTK 6.0): the same window, page,
// options and stamps as kaldo-bare-webview, so that the two toolkits compare as they
// are. Two differences are the engine's own: its web processes are always sandboxed,
// and there is no "draw" signal, so "first_draw" is the window's first painted frame.
//   --gsk=cairo  GTK's own drawing in software (GSK_RENDERER=cairo) rather than its
//                default OpenGL renderer, which runs on a software GL stack without a GPU
#include <dirent.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "selection_page.h"

namespace {

enum class Accel { engine_default,
                   never,
                   automatic };

constexpr const char* instant_save_script =
    "window.kaldoDesktop = { invoke: function (command, args) {"
    "  if (command === 'save_shop_config') return Promise.resolve('https://' + args.subdomain + '.kaldo.app/');"
    "  return Promise.reject(new Error('absent')); } };";

bool window_open = true;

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

void on_after_paint(GdkFrameClock* clock, gpointer) {
    stamp("first_draw");
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
}

void on_realize(GtkWidget* window, gpointer) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (clock != nullptr) g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
}

void on_destroy(GtkWidget*, gpointer) { window_open = false; }

}  // namespace

int main(int argc, char** argv) {
    stamp("main");
    Accel accel = Accel::engine_default;
    bool instant_save = false;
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
        } else if (arg == "--gsk=cairo") {
            g_setenv("GSK_RENDERER", "cairo", TRUE);
        } else if (!arg.starts_with("--")) {
            address = argv[i];
        } else {
            std::fprintf(stderr, "usage: %s [--accel=default|never|auto] [--instant-save] [--gsk=cairo] [ADDRESS]\n",
                         argv[0]);
            return 2;
        }
    }
    gtk_init();
    stamp("gtk_init");

    WebKitWebContext* context = webkit_web_context_get_default();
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
    stamp("view");

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "KALDO");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(view, address);
    stamp("shown");
    // GTK 4 has no main loop of its own: the default context runs until the window goes.
    while (window_open) g_main_context_iteration(nullptr, TRUE);
    return 0;
}
