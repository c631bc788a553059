// Event delivery: a script per listener, run in the listening page's main world, which
// hands the event to the interface's listener table. Pages that never listened, or whose
// listeners went with a new page, receive nothing.
#include "bridge/script.h"
#include "gtk/app_core.h"

namespace kaldo::shell::gtk {

void emit_event(AppCore& core, bridge::ListenerScope scope, const std::string& event, const nlohmann::json& payload,
                std::optional<std::string> only_webview) {
    std::optional<std::string_view> only;
    if (only_webview) only = *only_webview;
    for (const auto& listener : core.listeners.targets(scope, event, only)) {
        auto* webview = core.find_webview(listener.webview);
        // Only a page that holds its key listens; its key is what it accepts events with.
        if (webview == nullptr || webview->generation != listener.generation || webview->page_key.empty()) continue;
        const auto script = bridge::delivery_script(webview->page_key, listener.handler, event, payload);
        webkit_web_view_evaluate_javascript(webview->view.get(), script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace kaldo::shell::gtk
