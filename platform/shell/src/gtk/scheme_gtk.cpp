// The local page scheme: kaldo://localhost/<path> serves the manifest's embedded pages,
// expanded from brotli, with the asset's type and without any Content-Security-Policy
// unless the manifest sets one. It answers only the main-frame navigation of one of our
// own webviews (its address is the webview's own, it carries no Origin); the security
// manager keeps remote pages from loading, framing or navigating to it before a request
// is even made. Every request ends in exactly one response or one error.
#include <brotli/decode.h>
#include <libsoup/soup.h>

#include <cstring>
#include <vector>

#include "bridge/caller.h"
#include "gtk/app_core.h"

namespace kaldo::shell::gtk {
namespace {

// Far above any page we embed; keeps a corrupt asset from filling memory.
constexpr std::size_t max_expanded_bytes = std::size_t{64} << 20;

struct Refusal {
    GIOErrorEnum code;
    std::string text;
};

struct Served {
    std::vector<std::uint8_t> bytes;
    const Asset* asset = nullptr;
};

std::expected<std::vector<std::uint8_t>, std::string> expand(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::unexpected(std::string("mémoire insuffisante"));
    std::vector<std::uint8_t> out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    for (;;) {
        std::uint8_t buffer[16384];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        const auto result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
        if (out.size() > max_expanded_bytes) return std::unexpected(std::string("page trop grande une fois décompressée"));
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0) return std::unexpected(std::string("données en trop après la page compressée"));
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("page compressée tronquée"));
        return std::unexpected(std::string("page compressée illisible"));
    }
}

std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }

std::expected<Served, Refusal> serve(AppCore& core, WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WebviewState* webview = view != nullptr ? core.find_webview(view) : nullptr;
    if (webview == nullptr) {
        return std::unexpected(Refusal{G_IO_ERROR_PERMISSION_DENIED, "Page locale refusée : demande étrangère à l'application."});
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::strcmp(method, "GET") != 0) {
        return std::unexpected(Refusal{G_IO_ERROR_PERMISSION_DENIED, "Page locale refusée : seule la lecture est permise."});
    }
    // The main-frame navigation is the one load whose address is the webview's own
    // (the engine shows the address being loaded as soon as the navigation starts);
    // frames, fetches and sub-resources are refused.
    const char* requested = webkit_uri_scheme_request_get_uri(request);
    const char* shown = webkit_web_view_get_uri(view);
    const bool asked_by_shell = requested != nullptr && !webview->requested_local_address.empty() &&
                                without_fragment(requested) == without_fragment(webview->requested_local_address);
    if (asked_by_shell) webview->requested_local_address.clear();
    if (requested == nullptr || (!asked_by_shell && (shown == nullptr || without_fragment(requested) != without_fragment(shown)))) {
        return std::unexpected(Refusal{G_IO_ERROR_PERMISSION_DENIED,
                                       "Page locale refusée : seule la page principale de la fenêtre peut la charger."});
    }
    // A GET navigation carries no Origin; fetch() and XMLHttpRequest do, even for the
    // page's own address.
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers != nullptr && soup_message_headers_get_one(headers, "Origin") != nullptr) {
        return std::unexpected(Refusal{G_IO_ERROR_PERMISSION_DENIED,
                                       "Page locale refusée : seule la page principale de la fenêtre peut la charger."});
    }
    const auto path = bridge::asset_path_of(requested);
    if (!path) return std::unexpected(Refusal{G_IO_ERROR_NOT_FOUND, "Page locale introuvable."});
    for (const auto& asset : core.manifest.assets) {
        if (asset.path != *path) continue;
        auto bytes = expand(asset.brotli);
        if (!bytes) return std::unexpected(Refusal{G_IO_ERROR_FAILED, "Page locale " + *path + " illisible : " + bytes.error()});
        return Served{std::move(*bytes), &asset};
    }
    return std::unexpected(Refusal{G_IO_ERROR_NOT_FOUND, "Page locale introuvable : " + *path});
}

void finish(WebKitURISchemeRequest* request, const Manifest& manifest, Served served) {
    const auto size = served.bytes.size();
    auto* heap = new std::vector<std::uint8_t>(std::move(served.bytes));
    GBytesPtr bytes(g_bytes_new_with_free_func(heap->data(), size,
                                               [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); },
                                               heap));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    const std::string mime(served.asset->mime);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    const auto& security = manifest.security;
    if (!security.extra_headers.empty() || security.content_security_policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& header : security.extra_headers) {
            soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
        }
        if (security.content_security_policy) {
            soup_message_headers_append(headers, "Content-Security-Policy", security.content_security_policy->c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
    if (!core) {
        finish_error(request, G_IO_ERROR_CANCELLED, "L'application se termine.");
        return;
    }
    std::expected<Served, Refusal> outcome = std::unexpected(Refusal{G_IO_ERROR_FAILED, "Erreur interne du schéma local."});
    try {
        outcome = serve(*core, request);
    } catch (...) {
    }
    if (!outcome) {
        ++core->scheme_counters.refused;
        finish_error(request, outcome.error().code, outcome.error().text);
        return;
    }
    try {
        finish(request, core->manifest, std::move(*outcome));
        ++core->scheme_counters.served;
    } catch (...) {
        // Only allocation fails in finish(), and before the response is handed over.
        ++core->scheme_counters.refused;
        finish_error(request, G_IO_ERROR_FAILED, "Erreur interne du schéma local.");
    }
}

}  // namespace

void register_local_scheme(AppCore& core) {
    const std::string scheme(bridge::local_scheme);
    webkit_web_context_register_uri_scheme(
        core.context.get(), scheme.c_str(), on_request, new std::weak_ptr<AppCore>(core.weak_from_this()),
        [](gpointer owned) { delete static_cast<std::weak_ptr<AppCore>*>(owned); });
    auto* security = webkit_web_context_get_security_manager(core.context.get());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace kaldo::shell::gtk
