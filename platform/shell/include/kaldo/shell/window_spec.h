// What a window is made of: its webview's start address (an embedded page under the
// shell's local page scheme, or an outside address) and its size and title.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kaldo/url/url.h"

namespace kaldo::shell {

// The shell's private scheme for the embedded pages, and the one origin they all live under.
inline constexpr std::string_view local_scheme = "kaldo";
inline constexpr std::string_view local_origin = "kaldo://localhost";

// The address of an embedded page: "index.html" and "/index.html" ->
// "kaldo://localhost/index.html"; "" -> the index page.
[[nodiscard]] std::string local_address(std::string_view app_path);

// Where a webview starts: an absolute external address, or a path of the embedded
// pages ("index.html"), which the shell resolves under its local page scheme to
// "kaldo://localhost/index.html". The default is the index page.
struct AppPath {
    std::string path = "index.html";
};
using StartAddress = std::variant<AppPath, url::Url>;

// One window with one webview of the same label. Sizes are logical pixels: width and
// height are the window's inner size as the platform sets it, min_size its smallest inner
// size; the application menu is no part of a window's description. The title is the
// window's own, whatever the page says.
struct WindowSpec {
    std::string label;
    StartAddress address;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    bool resizable = true;
};

}  // namespace kaldo::shell
