// The engine's downloads handed to the GLib layer's rules (glib/downloads.h). The toolkit
// shows the notice above a window's page and reports the presses in each page that let a
// download through.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "glib/downloads.h"
#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {

// The notice's own colours, one per kind: light enough for its text, and none a page of
// the shop's shares, so that it is told apart from the page.
inline constexpr const char* notice_style =
    ".kaldo-notice { background-color: #DBEAFE; color: #0F172A; padding: 4px 8px; }\n"
    ".kaldo-notice.failed { background-color: #FEE2E2; }\n"
    ".kaldo-notice.question { background-color: #FEF3C7; }\n";

// Shows the notice above the page of that label (nullopt: none). UI thread.
using ShowNotice = std::function<void(WebBackend& backend, const std::string& webview, const std::optional<glib::Notice>&)>;

// Every download of the engine goes through the backend's `downloads`.
void watch_downloads(WebBackend& backend, ShowNotice show);

// The same, the notice shown on the window of the page's label by the toolkit's
// show_notice(backend, window, notice), when that window is still there.
template <class ToolkitBackend>
void watch_window_downloads(ToolkitBackend& backend) {
    watch_downloads(backend, [](WebBackend& alive, const std::string& label, const std::optional<glib::Notice>& notice) {
        auto& self = static_cast<ToolkitBackend&>(alive);
        if (auto* window = self.find_window(label)) show_notice(self, *window, notice);
    });
}

// A press of the user's in that page: what lets a download or a link to the desktop through.
void user_pressed(const ViewRef& page);

// The button of a notice's action in that page: clicked, the action is done later, as it
// may replace that notice.
void connect_notice_button(WebBackend& backend, GtkButton* button, const std::string& page, const std::string& action);

}  // namespace kaldo::shell::webkitgtk
