// What the test window adds on a backend whose windows are X11 windows (both GTK ones,
// under the tests' Xvfb): the id that outside tools (xdotool, xprop) know a window by.
// Only tests that drive windows from outside include it.
#pragma once

#include <future>
#include <string>

#include "kaldo/shell/app.h"

namespace kaldo::shell::testing {

// The X11 window id of the window, 0 when unknown.
[[nodiscard]] std::future<unsigned long> x11_window(const AppHandle& app, std::string window);

}  // namespace kaldo::shell::testing
