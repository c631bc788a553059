// The local page scheme: kaldo://localhost/<path> serves the manifest's embedded pages,
// expanded from brotli, with the asset's type and without any Content-Security-Policy
// unless the manifest sets one; the failure page (core/failure_page.h) is made for the
// webview that asks. It answers only the main-frame navigation of one of our
// own webviews (its address is the webview's own, it carries no Origin); the backend
// registers the scheme so that remote pages cannot load, frame or navigate to it before
// a request is even made.
#include <brotli/decode.h>

#include <memory>
#include <span>
#include <vector>

#include "bridge/caller.h"
#include "core/app_core.h"

namespace kaldo::shell::core {
namespace {

using core::SchemeResponse;

// Far above any page we embed; keeps a corrupt asset from filling memory.
constexpr std::size_t max_expanded_bytes = std::size_t{64} << 20;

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

SchemeResponse refusal(SchemeResponse::Error error, std::string text) {
    SchemeResponse response;
    response.error = error;
    response.error_text = std::move(text);
    return response;
}

// The failure page of what the webview could not show; it is made for this webview alone.
SchemeResponse failure_page(const WebviewState& webview) {
    const auto& failure = webview.failure;
    const auto html = failure ? failure_page_html(failure->failure, failure->certificate, failure->host)
                              : failure_page_html(LoadFailure::other, CertificateProblem::none, "");
    SchemeResponse response;
    response.body.assign(html.begin(), html.end());
    response.mime = "text/html";
    response.headers.emplace_back("Content-Security-Policy", std::string(failure_page_policy));
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

constexpr const char* main_frame_only = "Page locale refusée : seule la page principale de la fenêtre peut la charger.";

}  // namespace

core::SchemeResponse AppCore::scheme_request(const core::SchemeRequest& request) {
    using Error = SchemeResponse::Error;
    try {
        WebviewState* webview = request.webview ? find_webview(*request.webview) : nullptr;
        if (webview == nullptr) return refusal(Error::denied, "Page locale refusée : demande étrangère à l'application.");
        if (request.method != "GET") return refusal(Error::denied, "Page locale refusée : seule la lecture est permise.");
        // The main-frame navigation is the one load whose address is the webview's own
        // (the engine shows the address being loaded as soon as the navigation starts);
        // frames, fetches and sub-resources are refused.
        const bool asked_by_shell = !webview->requested_local_address.empty() &&
                                    without_fragment(request.address) == without_fragment(webview->requested_local_address);
        if (asked_by_shell) webview->requested_local_address.clear();
        if (!asked_by_shell &&
            (request.shown_address.empty() || without_fragment(request.address) != without_fragment(request.shown_address))) {
            return refusal(Error::denied, main_frame_only);
        }
        // A GET navigation carries no Origin; fetch() and XMLHttpRequest do, even for the
        // page's own address.
        if (request.has_origin) return refusal(Error::denied, main_frame_only);
        if (is_failure_page(request.address)) return failure_page(*webview);
        const auto path = bridge::asset_path_of(request.address);
        if (!path) return refusal(Error::not_found, "Page locale introuvable.");
        for (const auto& asset : manifest.assets) {
            if (asset.path != *path) continue;
            auto bytes = expand(asset.brotli);
            if (!bytes) return refusal(Error::failed, "Page locale " + *path + " illisible : " + bytes.error());
            SchemeResponse response;
            response.body = std::move(*bytes);
            response.mime = std::string(asset.mime);
            const auto& security = manifest.security;
            for (const auto& header : security.extra_headers) response.headers.emplace_back(header.name, header.value);
            if (security.content_security_policy) {
                response.headers.emplace_back("Content-Security-Policy", *security.content_security_policy);
            }
            return response;
        }
        return refusal(Error::not_found, "Page locale introuvable : " + *path);
    } catch (...) {
        return refusal(Error::failed, "Erreur interne du schéma local.");
    }
}

}  // namespace kaldo::shell::core
