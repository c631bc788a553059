// GIO's default proxy resolver, the one the web engine uses: the shell never gives the
// engine proxy settings of its own (its default mode asks this same resolver), so a
// connection that asks here goes where the page goes.
#include "kaldo/shell/system_proxy.h"

#include <gio/gio.h>

#include <array>
#include <memory>
#include <string_view>

#include "glib/glib_util.h"

namespace kaldo::shell {
namespace {

struct StrvFree {
    void operator()(gchar** list) const noexcept { g_strfreev(list); }
};

// GIO's schemes in libcurl's words. GIO's SOCKS 5 (and the settings' plain "socks",
// which it tries as SOCKS 5 first) hands the host name to the proxy: socks5h in libcurl.
std::optional<std::string> curl_proxy(std::string_view uri) {
    struct Scheme {
        std::string_view gio;
        std::string_view curl;
    };
    constexpr std::array schemes{
        Scheme{"http://", "http://"},
        Scheme{"https://", "https://"},
        Scheme{"socks5://", "socks5h://"},
        Scheme{"socks://", "socks5h://"},
        Scheme{"socks4a://", "socks4a://"},
        Scheme{"socks4://", "socks4://"},
    };
    for (const auto& [gio, curl] : schemes) {
        if (uri.size() > gio.size() && g_ascii_strncasecmp(uri.data(), gio.data(), gio.size()) == 0) {
            return std::string(curl) + std::string(uri.substr(gio.size()));
        }
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> system_proxy_route(const std::string& url) {
    GError* raw_error = nullptr;
    // Not owned: the default resolver is GIO's, for the life of the process.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    std::unique_ptr<gchar*, StrvFree> proxies(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
    glib::GErrorPtr error(raw_error);
    if (error) return std::unexpected(std::string(error->message));
    if (!proxies || !proxies.get()[0]) return std::unexpected(std::string("no route"));
    // In the order given, as GIO tries them; the first one this client can speak wins.
    std::string seen;
    for (gchar** entry = proxies.get(); *entry != nullptr; ++entry) {
        const std::string_view uri(*entry);
        if (uri == "direct://") return std::optional<std::string>();
        if (auto proxy = curl_proxy(uri)) return proxy;
        seen += seen.empty() ? "" : ", ";
        seen += uri;
    }
    return std::unexpected("no usable proxy among " + seen);
}

}  // namespace kaldo::shell
