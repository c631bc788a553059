#include "webkitgtk/escape.h"

#include <memory>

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

// What a question to the page's process carries back: the view and the watch it was for.
struct Ping {
    ViewRef ref;
    guint watch;
};

void on_pong(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Ping> ping(static_cast<Ping*>(data));
    GError* raw_error = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    if (raw_error != nullptr) {
        g_error_free(raw_error);
        return;
    }
    auto* backend = WebBackend::of(ping->ref.link);
    auto* webview = backend != nullptr ? backend->find_webview(ping->ref.label) : nullptr;
    if (webview == nullptr || webview->view.get() != WEBKIT_WEB_VIEW(source)) return;
    // The process ran a script: it answers, so it is not what holds the load.
    if (webview->escape_source == ping->watch) end_in(*backend, *webview, started_commit_limit_ms);
}

}  // namespace

void watch_responsiveness(WebBackend& backend, WebviewWidgets& webview) {
    backend.connect_view(webview, {{"notify::is-web-process-responsive", G_CALLBACK(on_responsiveness)}});
}

void shell_load_started(WebBackend& backend, WebviewWidgets& webview, std::string_view address) {
    if (!is_local_scheme(address) || webview.process_empty) {
        stop_watch(webview);
        return;
    }
    const bool responsive = webkit_web_view_get_is_web_process_responsive(webview.view.get()) != FALSE;
    end_in(backend, webview, responsive ? local_commit_limit_ms : 0);
    if (!responsive) return;
    // A process that is only slow (a loaded machine, a new process for the page, the old
    // page's unload handlers) still runs a script between the page's tasks; a held one
    // does not.
    webkit_web_view_evaluate_javascript(webview.view.get(), "0", 1, nullptr, nullptr, nullptr, on_pong,
                                        new Ping{backend.ref(webview.label), webview.escape_source});
}

void load_started(WebBackend& backend, WebviewWidgets& webview) {
    if (webview.escape_source != 0) end_in(backend, webview, started_commit_limit_ms);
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
