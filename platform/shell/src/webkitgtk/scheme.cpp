// The local page scheme on the web context: each request handed to the core as it
// stands, and the core's answer carried back to the engine. Registered as local and
// secure, so that remote pages cannot load, frame or navigate to it before a request is
// even made. Every request ends in exactly one response or one error.
#include "bridge/caller.h"
#include "webkitgtk/backend.h"
#include "webkitgtk/calls.h"

namespace kaldo::shell::webkitgtk {
namespace {

using core::SchemeResponse;

GIOErrorEnum code_of(SchemeResponse::Error error) {
    switch (error) {
    case SchemeResponse::Error::denied: return G_IO_ERROR_PERMISSION_DENIED;
    case SchemeResponse::Error::not_found: return G_IO_ERROR_NOT_FOUND;
    case SchemeResponse::Error::cancelled: return G_IO_ERROR_CANCELLED;
    case SchemeResponse::Error::none:
    case SchemeResponse::Error::failed: break;
    }
    return G_IO_ERROR_FAILED;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* backend = WebBackend::of(*static_cast<std::weak_ptr<Link>*>(data));
    if (backend == nullptr) {
        finish_error(request, G_IO_ERROR_CANCELLED, "L'application se termine.");
        return;
    }
    SchemeResponse response;
    try {
        auto read = read_request(request);
        core::SchemeRequest asked;
        if (auto* webview = read.view != nullptr ? backend->find_webview(read.view) : nullptr) {
            asked.webview = webview->label;
        }
        asked.method = std::move(read.method);
        asked.address = std::move(read.address);
        asked.shown_address = std::move(read.view_address);
        asked.has_origin = read.has_origin;
        response = backend->events->scheme_request(asked);
    } catch (...) {
        response.error = SchemeResponse::Error::failed;
        response.error_text = "Erreur interne du schéma local.";
    }
    if (response.error != SchemeResponse::Error::none) {
        finish_error(request, code_of(response.error), response.error_text);
        return;
    }
    try {
        finish_response(request, std::move(response.body), response.mime, response.headers);
    } catch (...) {
        // Only allocation fails there, and before the response is handed over.
        finish_error(request, G_IO_ERROR_FAILED, "Erreur interne du schéma local.");
    }
}

}  // namespace

void register_local_scheme(WebBackend& backend) {
    webkitgtk::register_local_scheme(backend.engine.context.get(), std::string(bridge::local_scheme), on_request,
                                     new std::weak_ptr<Link>(backend.link()),
                                     [](gpointer owned) { delete static_cast<std::weak_ptr<Link>*>(owned); });
}

}  // namespace kaldo::shell::webkitgtk
