// The shop's notifications on the desktop. The permission is granted to the pages of the
// webview's home site alone (core: notifications_allowed), asked anew at each request and
// never stored; every other permission keeps the engine's default. A notification goes to
// the desktop's notification server on the session bus; a click on it brings the window
// to the front and tells the page.
#pragma once

#include <memory>
#include <string>

#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {

class Notifier {
public:
    explicit Notifier(std::weak_ptr<Link> link);
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    ~Notifier();

    // Shows the page's notification for the webview (and window) of that label.
    void show(const std::string& label, WebKitNotification* notification);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The permission requests and notifications of one view.
void watch_notifications(WebBackend& backend, WebviewWidgets& webview);

}  // namespace kaldo::shell::webkitgtk
