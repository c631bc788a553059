/*
 * Keeps the live webviews by label and carries out the shell's requests on them. make_webview()
 * gives ownership to its caller and registers a plain pointer, which the widgets' destructor takes
 * out again. Signal handlers receive a ViewRef, a link and a label, and look the webview up at
 * each call, so one that runs late finds null instead of a destroyed object.
 */
#include "webkitgtk/backend.h"

#include "webkitgtk/calls.h"
#include "webkitgtk/dialogs.h"
#include "webkitgtk/escape.h"
#include "webkitgtk/keys.h"
#include "webkitgtk/notifications.h"

namespace kaldo::shell::webkitgtk {
namespace {

// Keeps the flag true to the screen when the inspector closes by other means than
// toggle_devtools(); otherwise the next toggle would try to close it again.
void on_inspector_closed(WebKitWebInspector*, gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = WebBackend::of(ref.link);
    if (backend == nullptr) return;
    if (auto* webview = backend->find_webview(ref.label)) webview->devtools_open = false;
}

}  // namespace

WebviewWidgets::~WebviewWidgets() {
    if (escape_source != 0) g_source_remove(escape_source);
    for (const auto& [instance, handler] : connections) {
        // GLib warns when asked to disconnect a handler that is already gone, hence the test.
        if (g_signal_handler_is_connected(instance, handler)) g_signal_handler_disconnect(instance, handler);
    }
    if (registry_ != nullptr) {
        // Only this object's own entry is erased, never that of another webview under the same
        // label.
        const auto found = registry_->find(label);
        if (found != registry_->end() && found->second == this) registry_->erase(found);
    }
}

WebBackend::WebBackend(core::BackendEvents& reported, WebEngine web_engine)
    : events(&reported), engine(std::move(web_engine)), script_values(jsc_context_new()), link_(std::make_shared<Link>(Link{this})), ui_thread_(std::this_thread::get_id()) {
    network_watch_ = watch_network(*this);
}

WebBackend::~WebBackend() {
    // Cleared first, so that callbacks still holding the link find no backend from here on.
    link_->backend = nullptr;
    if (on_ui_thread()) g_signal_handler_disconnect(g_network_monitor_get_default(), network_watch_);
    // GTK and WebKit objects belong to the UI thread, so on another thread release() gives up
    // these pointers without dropping their references.
    if (!on_ui_thread()) {
        compat::abandon(engine);
        (void)script_values.release();
        (void)downloads.release();
        (void)notifier.release();
        (void)print_settings.release();
    }
}

void WebBackend::post(std::move_only_function<void()> job) { post_to_ui(std::move(job)); }

// Each handler is recorded so that the widgets' destructor can disconnect it. The label must
// already be set, since the handlers find the webview by it.
void WebBackend::connect_view(WebviewWidgets& webview,
                              std::initializer_list<std::pair<const char*, GCallback>> handlers) {
    auto* view = webview.view.get();
    for (const auto& [signal, callback] : handlers) {
        webview.connections.emplace_back(view, connect_with(view, signal, callback, ref(webview.label)));
    }
}

WebviewWidgets* WebBackend::find_webview(std::string_view label) {
    const auto found = webviews_.find(label);
    return found == webviews_.end() ? nullptr : found->second;
}

WebviewWidgets* WebBackend::find_webview(WebKitWebView* view) {
    for (auto& [label, webview] : webviews_) {
        if (webview->view.get() == view) return webview;
    }
    return nullptr;
}

// Sets backend even when it returns null. The widget is compared as well as the label, so a signal
// from an old view is not applied to a newer one of the same name.
WebviewWidgets* WebBackend::view_of(const ViewRef& ref, WebKitWebView* view, WebBackend*& backend) {
    backend = of(ref.link);
    if (backend == nullptr) return nullptr;
    auto* webview = backend->find_webview(ref.label);
    return webview != nullptr && webview->view.get() == view ? webview : nullptr;
}

std::expected<std::unique_ptr<WebviewWidgets>, std::string> WebBackend::make_webview(const std::string& label) {
    auto webview = std::make_unique<WebviewWidgets>();
    webview->label = label;
    webview->content.reset(webkit_user_content_manager_new());
    webview->view = make_web_view(engine, webview->content.get());
    if (auto attached = attach_view(*this, *webview); !attached) return std::unexpected(attached.error());
    watch_responsiveness(*this, *webview);
    attach_failures(*this, *webview);
    attach_context_menu(*webview);
    watch_page_full_screen(*this, *webview);
    watch_notifications(*this, *webview);
    attach_dialogs(*this, *webview);
    // Registered last, so a failed attach_view() leaves no entry behind. If the label is taken,
    // the first webview keeps it and registry_ stays unset here.
    if (webviews_.emplace(label, webview.get()).second) webview->registry_ = &webviews_;
    return webview;
}

void WebBackend::load(std::string_view label, const std::string& address) {
    auto* webview = find_webview(label);
    if (webview == nullptr) return;
    shell_load_started(*this, *webview, address);
    links.shop_opened(webview->label, address);
    webkit_web_view_load_uri(webview->view.get(), address.c_str());
}

void WebBackend::reload(std::string_view label) {
    if (auto* webview = find_webview(label)) webkit_web_view_reload(webview->view.get());
}

void WebBackend::run_script(std::string_view label, const std::string& source) {
    if (auto* webview = find_webview(label)) evaluate_script(webview->view.get(), source);
}

void WebBackend::end_web_processes() {
    for (auto& [label, webview] : webviews_) webkit_web_view_terminate_web_process(webview->view.get());
}

// Returns the new state, true for open; an unknown label also gives false.
bool WebBackend::toggle_devtools(std::string_view label) {
    auto* webview = find_webview(label);
    if (webview == nullptr) return false;
    auto* settings = webkit_web_view_get_settings(webview->view.get());
    auto* inspector = webkit_web_view_get_inspector(webview->view.get());
    // The handler is connected only on the toggle that turns the extras on, so repeated toggles do
    // not pile up handlers.
    if (!webkit_settings_get_enable_developer_extras(settings)) {
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        webview->connections.emplace_back(
            inspector, connect_with(inspector, "closed", G_CALLBACK(on_inspector_closed), ref(webview->label)));
    }
    if (webview->devtools_open) {
        webkit_web_inspector_close(inspector);
        webview->devtools_open = false;
    } else {
        webkit_web_inspector_show(inspector);
        webview->devtools_open = true;
    }
    return webview->devtools_open;
}

}  // namespace kaldo::shell::webkitgtk
