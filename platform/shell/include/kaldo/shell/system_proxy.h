// The desktop's proxy settings, for the connections that the program opens itself: asked
// the way the web engine asks them, so that both take the same route to a site.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace kaldo::shell {

// The route to `url` that the system's proxy settings give (on Linux GIO's default proxy
// resolver: the desktop's settings, the proxy variables of the environment, a PAC
// script): a proxy URI with the scheme http, https, socks4, socks4a or socks5h (the proxy
// resolves the names), or nothing for a direct connection; an error when the settings
// cannot be read or name no proxy of those kinds. Any thread, but it may block (a PAC
// script, a settings service): never call it on the UI thread. The shell leaves the web
// engine on these same settings.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> system_proxy_route(const std::string& url);

}  // namespace kaldo::shell
