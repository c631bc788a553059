// The local page scheme on the web context: each request handed to the core as it
// stands, and the core's answer carried back to the engine. Registered as local and
// secure, so that remote pages cannot load, frame or navigate to it before a request is
// even made. Every request ends in exactly one response or one error.
#include <libsoup/soup.h>

#include <vector>

#include "bridge/caller.h"
#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {
namespace {

using core::SchemeResponse;

// The switch has no default, and none shares the generic failure code with failed, so a value
// without a code of its own becomes G_IO_ERROR_FAILED. on_request calls this only once it has
// ruled none out.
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

// Ends the request with an error. The text is taken literally, so a percent sign in it is not read
// as a format, and the GError is freed on return.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
    // Read before the move below, which takes the bytes out of response.body; the stream length
    // further down needs this number.
    const auto size = response.body.size();
    // The body moves to the heap because the engine may read the stream after this function has
    // returned. The GBytes deletes the vector when its last reference goes, so the bytes are not
    // copied.
    auto* heap = new std::vector<std::uint8_t>(std::move(response.body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        heap->data(), size,
        [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); },
        heap));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    // An answer with a body carries status 200 whatever was asked; refusals and failures go
    // through finish_error instead.
    webkit_uri_scheme_response_set_status(answer.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer.get(), response.mime.c_str());
    if (!response.headers.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Appending keeps repeated names as separate headers, where replacing would leave the last
        // one only.
        for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The response takes ownership of the headers, so they are not freed here.
        webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// Runs for each request on the scheme: gathers what the engine knows into a SchemeRequest, asks
// the core synchronously, then ends the request through finish or finish_error.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* backend = WebBackend::of(*static_cast<std::weak_ptr<Link>*>(data));
    if (backend == nullptr) {
        finish_error(request, G_IO_ERROR_CANCELLED, "L'application se termine.");
        return;
    }
    SchemeResponse response;
    try {
        core::SchemeRequest asked;
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        // With no view, or one the backend does not know, the label keeps its default and the core
        // still gets the request.
        if (auto* webview = view != nullptr ? backend->find_webview(view) : nullptr) asked.webview = webview->label;
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        asked.method = method != nullptr ? method : "GET";
        const char* address = webkit_uri_scheme_request_get_uri(request);
        asked.address = address != nullptr ? address : "";
        const char* shown = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
        asked.shown_address = shown != nullptr ? shown : "";
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        // Only the presence of an Origin header is passed on, not its value.
        asked.has_origin = headers != nullptr && soup_message_headers_get_one(headers, "Origin") != nullptr;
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
        finish(request, std::move(response));
    } catch (...) {
        // Only allocation fails in finish(), and before the response is handed over.
        finish_error(request, G_IO_ERROR_FAILED, "Erreur interne du schéma local.");
    }
}

}  // namespace

void register_local_scheme(WebBackend& backend) {
    const std::string scheme(bridge::local_scheme);
    // The context owns this heap copy and deletes it through the last argument. Being weak, it
    // does not keep the Link alive, and on_request finds out when the backend is gone.
    webkit_web_context_register_uri_scheme(
        backend.engine.context.get(), scheme.c_str(), on_request, new std::weak_ptr<Link>(backend.link()),
        [](gpointer owned) { delete static_cast<std::weak_ptr<Link>*>(owned); });
    auto* security = webkit_web_context_get_security_manager(backend.engine.context.get());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace kaldo::shell::webkitgtk
