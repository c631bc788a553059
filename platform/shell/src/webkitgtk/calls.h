// The WebKitGTK calls that the bridge, the navigation policy and the local page scheme
// stand on, each as one small function, the same on 4.1 and 6.0.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webkitgtk/webkitgtk.h"

namespace kaldo::shell::webkitgtk {

// ---- the bridge: script message handlers with reply ------------------------------------

struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const noexcept { webkit_script_message_reply_unref(reply); }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

// Returns TRUE when it answered or will answer through the reply (keep a reference).
using ReplyHandler = gboolean (*)(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

// Connects `handler` to the content manager's messages named `name`, with a heap copy of
// `data` that lives as long as the connection, then registers the name in `world`
// (nullptr: the page's own), which gives that world's scripts
// window.webkit.messageHandlers[name]. The signal comes first: a message never arrives
// unhandled. Returns the connection.
template <class Data>
std::expected<gulong, std::string> add_reply_handler(WebKitUserContentManager* content, std::string_view name,
                                                     const char* world, ReplyHandler handler, Data data) {
    const std::string handler_name(name);
    const std::string signal = "script-message-with-reply-received::" + handler_name;
    const gulong connection = connect_with(content, signal.c_str(), G_CALLBACK(handler), std::move(data));
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name.c_str(), world)) {
        g_signal_handler_disconnect(content, connection);
        return std::unexpected(std::string("Le pont des commandes n'a pas pu être installé dans la webview."));
    }
    return connection;
}

// Answers with a string, or null without one, made in `context`: the message's own (a
// value of another context handed to the engine corrupts its allocator).
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::optional<std::string>& text);

// A string's length in UTF-16 code units, as the engine keeps it: nothing is converted.
std::optional<std::size_t> string_length(JSCValue* value);

// The string's first `units` code units as UTF-8. The engine's slice shares the
// original's characters, so only the slice is converted and copied.
std::string string_head(JSCValue* value, std::size_t units);

// The whole string as UTF-8 when it is at most `max_bytes` long; nullopt otherwise. A
// string of more code units than that is refused uncopied.
std::optional<std::string> whole_text(JSCValue* value, std::optional<std::size_t> units, std::size_t max_bytes);

// What the page's guard posts in place of a message too long to post whole
// (bridge::oversized_key): the length it claims and its head.
struct OversizedMessage {
    std::size_t units = 0;
    GObjectPtr<JSCValue> head;
};
// The stand-in when `value` is one: an object whose `key` is a whole number of more than
// `more_than` code units and whose "head" a string of at most `head_units`.
std::optional<OversizedMessage> oversized_message(JSCValue* value, std::string_view key, std::size_t more_than,
                                                  std::size_t head_units);

// A script for every page's top frame (or all its frames), at document start, in `world`
// (nullptr: the page's own).
void add_user_script(WebKitUserContentManager* content, const std::string& source, const char* world,
                     WebKitUserContentInjectedFrames frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

// ---- navigation ---------------------------------------------------------------------------

struct NavigationRequest {
    std::string address;
    WebKitNavigationType type = WEBKIT_NAVIGATION_TYPE_OTHER;
    bool redirect = false;
    bool new_window = false;
    bool user_action = false;  // the engine says a user action started it
};

// What a decide-policy signal asks about; nullopt for a response decision or an action
// without an address (both left to the engine).
std::optional<NavigationRequest> navigation_of(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
// What a navigation action asks for (a "create" signal's: a new window); nullopt without
// an address.
std::optional<NavigationRequest> navigation_of(WebKitNavigationAction* action, bool new_window);

// The committed document's own address (its main resource), "" when there is none: the
// view's address may already name a load asked for since.
std::string committed_address(WebKitWebView* view);

// Whether documents left behind are kept for going back to them.
void set_page_cache(WebKitWebView* view, bool enabled);

// Runs the script in the page's world; the answer (its value as JSON, or the exception's
// message) comes to `done` on the UI thread, later. Without `done` nothing is awaited.
void evaluate_script(WebKitWebView* view, const std::string& script,
                     std::move_only_function<void(std::expected<std::string, std::string>)> done = nullptr);

// ---- the local page scheme ----------------------------------------------------------------

// Serves `scheme` from the context, marked local (remote pages cannot load, frame or
// navigate to it) and secure (its pages are a secure context).
void register_local_scheme(WebKitWebContext* context, const std::string& scheme, WebKitURISchemeRequestCallback serve,
                           gpointer data, GDestroyNotify destroy);

// What a scheme request says about itself.
struct SchemeRequest {
    WebKitWebView* view = nullptr;
    std::string method;        // "GET" when the engine says nothing
    std::string address;       // the requested address
    std::string view_address;  // the view's own, "" when it has none
    bool has_origin = false;   // fetch() and XMLHttpRequest send one; navigations do not
};
SchemeRequest read_request(WebKitURISchemeRequest* request);

// One response: status 200, the type, the extra headers, the bytes (moved into the stream).
void finish_response(WebKitURISchemeRequest* request, std::vector<std::uint8_t> bytes, const std::string& mime,
                     std::span<const std::pair<std::string, std::string>> headers);
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text);

}  // namespace kaldo::shell::webkitgtk
