/*
 * Reads engine objects into plain C++ values and hands answers, scripts and responses back to the
 * engine. For messages, string_length measures without converting, so whole_text and
 * oversized_message can refuse on size before text is copied; string_head converts just a leading
 * part. Both navigation_of forms end in the same copy of a navigation action. A scheme request is
 * read by read_request and ended by finish_response or finish_error. No state is kept here between
 * calls: what must outlive a call, such as a script's callback or a response's bytes, moves to the
 * heap and is freed by its engine or GLib callback.
 */
#include "webkitgtk/calls.h"

#include <libsoup/soup.h>

namespace kaldo::shell::webkitgtk {

// Only an absent text becomes null; an empty one is still answered as a string. The value's
// reference held here is dropped on return.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::optional<std::string>& text) {
    GObjectPtr<JSCValue> value(text ? jsc_value_new_string(context, text->c_str()) : jsc_value_new_null(context));
    webkit_script_message_reply_return_value(reply, value.get());
}

std::optional<std::size_t> string_length(JSCValue* value) {
    GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
    if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
    const double units = jsc_value_to_double(length.get());
    // Written as a negation so that NaN, for which every comparison is false, is refused too. The
    // upper bound lies below 2^53, where a double still holds whole numbers exactly, and keeps the
    // cast in range.
    if (!(units >= 0) || units > 9.0e15) return std::nullopt;
    return static_cast<std::size_t>(units);
}

std::string string_head(JSCValue* value, std::size_t units) {
    // JavaScript's slice clamps to the string's end: 4 units of "abcdef" give "abcd", of "ab" give
    // "ab". It counts code units, so the cut may fall inside a surrogate pair. `units` must fit a
    // gint, as a negative end would count from the back.
    GObjectPtr<JSCValue> slice(jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                              static_cast<gint>(units), G_TYPE_NONE));
    // An array has a slice method too, so the result's type is checked as well as its presence.
    if (!slice || !jsc_value_is_string(slice.get())) return {};
    GBytesPtr bytes(jsc_value_to_string_as_bytes(slice.get()));
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    // Built with the size, not up to a terminator, so NUL characters inside the text survive.
    return data != nullptr ? std::string(data, size) : std::string();
}

std::optional<std::string> whole_text(JSCValue* value, std::optional<std::size_t> units, std::size_t max_bytes) {
    // Every code unit takes at least one byte in UTF-8.
    if (!units || *units > max_bytes) return std::nullopt;
    GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    // The unit count is only a lower bound for the bytes. With a limit of 10, six "é" pass the
    // first check as 6 units but take 12 bytes, and are refused here.
    if (size > max_bytes) return std::nullopt;
    // An empty string comes back as empty text, distinct from the nullopt of a refusal.
    return std::string(data != nullptr ? data : "", size);
}

std::optional<OversizedMessage> oversized_message(JSCValue* value, std::string_view key, std::size_t more_than,
                                                  std::size_t head_units) {
    // Arrays count as objects for the engine, so they are excluded by name.
    if (value == nullptr || !jsc_value_is_object(value) || jsc_value_is_array(value)) return std::nullopt;
    // A string_view need not end in NUL, which the C call requires.
    const std::string name(key);
    GObjectPtr<JSCValue> claimed(jsc_value_object_get_property(value, name.c_str()));
    if (!claimed || !jsc_value_is_number(claimed.get())) return std::nullopt;
    const double units = jsc_value_to_double(claimed.get());
    // The order matters: NaN fails the first test, and the range is checked before the cast, which
    // is undefined for a double too large for the integer. With `more_than` at 1000, the claims
    // 1000 and 1000.5 are refused and 1001 is accepted.
    if (!(units > static_cast<double>(more_than)) || units > 9.0e15 || units != static_cast<double>(static_cast<std::uint64_t>(units))) {
        return std::nullopt;
    }
    GObjectPtr<JSCValue> head(jsc_value_object_get_property(value, "head"));
    if (!head || !jsc_value_is_string(head.get())) return std::nullopt;
    // The head is measured by the engine, independently of the claimed length, so a caller can
    // convert it knowing its bound.
    const auto head_length = string_length(head.get());
    if (!head_length || *head_length > head_units) return std::nullopt;
    return OversizedMessage{static_cast<std::size_t>(units), std::move(head)};
}

void add_user_script(WebKitUserContentManager* content, const std::string& source, const char* world,
                     WebKitUserContentInjectedFrames frames) {
    // The two null lists neither allow nor block particular addresses, so the script applies to
    // pages of any address.
    WebKitUserScript* script =
        world == nullptr ? webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  nullptr, nullptr)
                         : webkit_user_script_new_for_world(source.c_str(), frames,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                            nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The manager holds its own reference to the script; this releases the one from its creation.
    webkit_user_script_unref(script);
}

std::optional<NavigationRequest> navigation_of(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // A response decision is of another class, so the navigation cast below would not fit it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return std::nullopt;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return navigation_of(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
}

std::optional<NavigationRequest> navigation_of(WebKitNavigationAction* action, bool new_window) {
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (address == nullptr) return std::nullopt;
    // The address is copied, since the request and its string belong to the action.
    return NavigationRequest{address, webkit_navigation_action_get_navigation_type(action),
                             webkit_navigation_action_is_redirect(action) != FALSE, new_window,
                             webkit_navigation_action_is_user_gesture(action) != FALSE};
}

std::string committed_address(WebKitWebView* view) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    const char* address = resource != nullptr ? webkit_web_resource_get_uri(resource) : nullptr;
    return address != nullptr ? address : "";
}

void set_page_cache(WebKitWebView* view, bool enabled) {
    // The switch sits on the view's settings object: views sharing one settings object change
    // together.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), enabled ? TRUE : FALSE);
}

void evaluate_script(WebKitWebView* view, const std::string& script,
                     std::move_only_function<void(std::expected<std::string, std::string>)> done) {
    if (!done) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return;
    }
    using Done = std::move_only_function<void(std::expected<std::string, std::string>)>;
    // The callback is moved to the heap because the script finishes after this function has
    // returned; the engine carries it as plain user data.
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owns the callback again from the first line, so it is freed whichever way the
            // outcome goes.
            std::unique_ptr<Done> callback(static_cast<Done*>(data));
            GError* raw_error = nullptr;
            GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
            GErrorPtr error(raw_error);
            // Stands when the engine reports neither an error nor a value.
            std::expected<std::string, std::string> outcome = std::unexpected(std::string("sans valeur"));
            if (error) {
                outcome = std::unexpected(std::string(error->message));
            } else if (value) {
                GCharPtr json(jsc_value_to_json(value.get(), 0));
                // A value without JSON text counts as a success and gives the bare word; the
                // string "a" would arrive with its quotes.
                outcome = json ? std::string(json.get()) : std::string("undefined");
            }
            // An exception must not unwind through the C frames of GLib that called this function.
            try {
                (*callback)(std::move(outcome));
            } catch (...) {
            }
        },
        new Done(std::move(done)));
}

void register_local_scheme(WebKitWebContext* context, const std::string& scheme, WebKitURISchemeRequestCallback serve,
                           gpointer data, GDestroyNotify destroy) {
    // `data` must stay valid until the context runs `destroy` on it.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data, destroy);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

SchemeRequest read_request(WebKitURISchemeRequest* request) {
    SchemeRequest read;
    // The view is borrowed, unlike the strings below, which are copies and may outlive the
    // request.
    read.view = webkit_uri_scheme_request_get_web_view(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    read.method = method != nullptr ? method : "GET";
    const char* address = webkit_uri_scheme_request_get_uri(request);
    read.address = address != nullptr ? address : "";
    const char* shown = read.view != nullptr ? webkit_web_view_get_uri(read.view) : nullptr;
    read.view_address = shown != nullptr ? shown : "";
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // Only the header's presence counts, so "Origin: null" also sets this.
    read.has_origin = headers != nullptr && soup_message_headers_get_one(headers, "Origin") != nullptr;
    return read;
}

void finish_response(WebKitURISchemeRequest* request, std::vector<std::uint8_t> bytes, const std::string& mime,
                     std::span<const std::pair<std::string, std::string>> headers) {
    // Read before the move below empties the vector.
    const auto size = bytes.size();
    auto* heap = new std::vector<std::uint8_t>(std::move(bytes));
    // The GBytes points into the heap vector without copying it, and deletes it with the last
    // reference. The response holds the stream and the stream holds the bytes, so the local
    // pointers may go before the engine has read everything.
    GBytesPtr owned(g_bytes_new_with_free_func(
        heap->data(), size, [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, heap));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(owned.get()));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    if (!headers.empty()) {
        // The response takes this reference.
        SoupMessageHeaders* extra = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Appending keeps repeated names as separate headers, where replacing would leave the last
        // one.
        for (const auto& [name, value] : headers) soup_message_headers_append(extra, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), extra);
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
    // The literal form takes the text as it is, so a percent sign in it is not read as a format.
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace kaldo::shell::webkitgtk
