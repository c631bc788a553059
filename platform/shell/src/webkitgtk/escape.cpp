#include "webkitgtk/escape.h"

#include "core/navigation.h"

namespace kaldo::shell::webkitgtk {
namespace {

void stop_watch(WebviewWidgets& webview) {
    if (webview.escape_source != 0) g_source_remove(webview.escape_source);
    webview.escape_source = 0;
}

gboolean on_limit(gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = WebBackend::of(ref.link);
    auto* webview = backend != nullptr ? backend->find_webview(ref.label) : nullptr;
    // Another view of the same label has a watch of its own.
    if (webview == nullptr || webview->escape_source != g_source_get_id(g_main_current_source())) {
        return G_SOURCE_REMOVE;
    }
    webview->escape_source = 0;
    webkit_web_view_terminate_web_process(webview->view.get());
    return G_SOURCE_REMOVE;
}

// From the loop, never inside the call that asked: the end is reported to the core, which
// must not hear of it in the middle of its own load.
void end_in(WebBackend& backend, WebviewWidgets& webview, guint milliseconds) {
    stop_watch(webview);
    webview.escape_source =
        g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, on_limit, new ViewRef(backend.ref(webview.label)),
                           [](gpointer data) { delete static_cast<ViewRef*>(data); });
}

void on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = WebBackend::of(ref.link);
    auto* webview = backend != nullptr ? backend->find_webview(ref.label) : nullptr;
    if (webview == nullptr || webview->view.get() != view || webview->escape_source == 0) return;
    if (!webkit_web_view_get_is_web_process_responsive(view)) end_in(*backend, *webview, 0);
}

}  // namespace

void watch_responsiveness(WebBackend& backend, WebviewWidgets& webview) {
    auto* view = webview.view.get();
    webview.connections.emplace_back(view, connect_with(view, "notify::is-web-process-responsive",
                                                        G_CALLBACK(on_responsiveness), backend.ref(webview.label)));
}

void shell_load_started(WebBackend& backend, WebviewWidgets& webview, std::string_view address) {
    if (!is_local_scheme(address) || webview.process_empty) {
        stop_watch(webview);
        return;
    }
    const bool responsive = webkit_web_view_get_is_web_process_responsive(webview.view.get()) != FALSE;
    end_in(backend, webview, responsive ? local_commit_limit_ms : 0);
}

void load_committed(WebviewWidgets& webview, std::string_view address) {
    webview.process_empty = false;
    if (is_local_scheme(address)) stop_watch(webview);
}

void web_process_ended(WebviewWidgets& webview) {
    stop_watch(webview);
    webview.process_empty = true;
}

}  // namespace kaldo::shell::webkitgtk
