// The site a webview was sent to by the shell's own load or by its local page: the user's
// choice, and the one origin that may show desktop notifications. Pure: the core keeps one
// per webview, on its UI thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/navigation.h"

namespace kaldo::shell {

// The origin of an https address ("https://shop.example", with a port other than 443);
// nullopt for any other scheme or what does not parse.
[[nodiscard]] std::optional<std::string> https_origin(std::string_view address);

// Whether a navigation leaves the local page shown (`committed`) for a remote site by the
// page's own move, as the selection page does once a shop is chosen. A redirect or a new
// window is the remote site's doing, not the local page's.
[[nodiscard]] bool leaves_local_page(const Navigation& navigation, std::string_view committed);

// Whether the page committed at `committed` is of the origin `home` (never when there is
// no home yet).
[[nodiscard]] bool at_home(std::string_view committed, std::string_view home);

}  // namespace kaldo::shell
