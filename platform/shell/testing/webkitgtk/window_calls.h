// What the test window does alike with a window on both toolkits, over the backend's
// record of its windows (webkitgtk/windows.h).
#pragma once

#include <gtk/gtk.h>

#include <future>
#include <string>
#include <utility>

#include "common/on_ui.h"

namespace kaldo::shell::testing::internal {

// Asks the window to close as its close button does; false when there is no such window.
template <class Backend>
std::future<bool> close_window_of(const AppHandle& app, std::string window) {
    return on_ui<bool>(app, [window = std::move(window)](AppCore& core, std::promise<bool>& promise) {
        auto* state = backend_of<Backend>(core).find_window(window);
        if (state == nullptr) {
            promise.set_value(false);
            return;
        }
        // Set first: closing the last window ends the loop inside this call.
        promise.set_value(true);
        gtk_window_close(state->window.get());
    });
}

// The window's X11 id, 0 without one or off X11; `xid` reads it off the toolkit's window.
template <class Backend, class Xid>
std::future<unsigned long> x11_window_of(const AppHandle& app, std::string window, Xid xid) {
    return on_ui<unsigned long>(app, [window = std::move(window), xid](AppCore& core, std::promise<unsigned long>& promise) {
        auto* state = backend_of<Backend>(core).find_window(window);
        promise.set_value(state != nullptr ? xid(state->window.get()) : 0UL);
    });
}

}  // namespace kaldo::shell::testing::internal
