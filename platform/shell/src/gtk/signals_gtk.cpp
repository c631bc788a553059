// One view's engine signals, reported to the core: the bridge's two message handlers with
// reply (messages handed over unread, with the engine's means of answering), its user
// script, and the navigation signals (policy decisions, commits, a dead web process).

#include "bridge/script.h"
#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {
namespace {

struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const noexcept { webkit_script_message_reply_unref(reply); }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

// The answer's value is made in the message's own script context: a value of another
// context handed to the engine corrupts its allocator after some thousands of calls.
class EngineAnswer final : public core::PendingAnswer {
public:
    EngineAnswer(JSCContext* context, WebKitScriptMessageReply* reply)
        : context_(JSC_CONTEXT(g_object_ref(context))), reply_(webkit_script_message_reply_ref(reply)) {}

    void answer(const std::string& envelope) override {
        GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }

private:
    GObjectPtr<JSCContext> context_;
    ScriptReplyPtr reply_;
};

// The message as the engine holds it: nothing is converted before the core asks.
class EngineMessage final : public core::IncomingMessage {
public:
    explicit EngineMessage(JSCValue* value) : value_(value) {}

    bool is_string() const override { return value_ != nullptr && jsc_value_is_string(value_); }

    // In UTF-16 code units, as the engine keeps the string.
    std::optional<std::size_t> length() const override {
        GObjectPtr<JSCValue> length(jsc_value_object_get_property(value_, "length"));
        if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
        const double units = jsc_value_to_double(length.get());
        if (!(units >= 0) || units > 9.0e15) return std::nullopt;
        return static_cast<std::size_t>(units);
    }

    // The engine's slice shares the original's characters, so only the slice is
    // converted and copied.
    std::string head(std::size_t units) const override {
        GObjectPtr<JSCValue> slice(jsc_value_object_invoke_method(value_, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                                  static_cast<gint>(units), G_TYPE_NONE));
        if (!slice || !jsc_value_is_string(slice.get())) return {};
        return bytes_of(slice.get());
    }

    std::optional<std::string> whole(std::size_t max_bytes) const override {
        auto text = bytes_of(value_);
        if (text.size() > max_bytes) return std::nullopt;
        return text;
    }

private:
    static std::string bytes_of(JSCValue* value) {
        GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
        gsize size = 0;
        const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
        return data != nullptr ? std::string(data, size) : std::string();
    }

    JSCValue* value_;
};

// The webview whose content manager a message came through, if the backend still has it.
WebviewWidgets* sender_of(const ViewRef& ref, WebKitUserContentManager* content, WebBackend*& backend) {
    backend = WebBackend::of(ref.link);
    if (backend == nullptr) return nullptr;
    auto* webview = backend->find_webview(ref.label);
    return webview != nullptr && webview->content.get() == content ? webview : nullptr;
}

JSCContext* context_of(WebBackend& backend, JSCValue* value) {
    return value != nullptr ? jsc_value_get_context(value) : backend.script_values.get();
}

gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    try {
        WebBackend* backend = nullptr;
        auto* webview = sender_of(*static_cast<ViewRef*>(data), content, backend);
        if (webview == nullptr) return FALSE;
        const EngineMessage message(value);
        backend->events->message_received(webview->label, message,
                                          std::make_unique<EngineAnswer>(context_of(*backend, value), reply));
    } catch (...) {
        // Nothing may unwind into WebKit; an answer, if made, settles on its way out.
    }
    return TRUE;
}

gboolean on_key_request(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
    try {
        WebBackend* backend = nullptr;
        auto* webview = sender_of(*static_cast<ViewRef*>(data), content, backend);
        if (webview == nullptr) return FALSE;
        const auto key = backend->events->key_requested(webview->label);
        JSCContext* context = context_of(*backend, value);
        GObjectPtr<JSCValue> answer(key ? jsc_value_new_string(context, key->c_str()) : jsc_value_new_null(context));
        webkit_script_message_reply_return_value(reply, answer.get());
    } catch (...) {
        // Nothing may unwind into WebKit; an unanswered request settles as undefined.
    }
    return TRUE;
}

// world: nullptr for the page's own.
void add_user_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
    WebKitUserScript* script =
        world == nullptr ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                         : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                            nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

WebviewWidgets* view_of(const ViewRef& ref, WebKitWebView* view, WebBackend*& backend) {
    backend = WebBackend::of(ref.link);
    if (backend == nullptr) return nullptr;
    auto* webview = backend->find_webview(ref.label);
    return webview != nullptr && webview->view.get() == view ? webview : nullptr;
}

NavigationCause cause_of(WebKitNavigationType type) {
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationCause::link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationCause::form;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationCause::back_forward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationCause::reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationCause::form_resubmission;
    case WEBKIT_NAVIGATION_TYPE_OTHER: break;
    }
    return NavigationCause::other;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebBackend* backend = nullptr;
    auto* webview = view_of(*static_cast<ViewRef*>(data), view, backend);
    if (backend == nullptr) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (address == nullptr) return FALSE;
    const Navigation navigation{address, cause_of(webkit_navigation_action_get_navigation_type(action)),
                                webkit_navigation_action_is_redirect(action) != FALSE,
                                type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
    // A view the backend no longer knows is asked about under no label the core knows.
    if (backend->events->navigation_allowed(webview != nullptr ? std::string_view(webview->label) : std::string_view(),
                                            navigation)) {
        return FALSE;  // the engine's own decision
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    WebBackend* backend = nullptr;
    auto* webview = view_of(*static_cast<ViewRef*>(data), view, backend);
    if (webview == nullptr) return;
    // The committed document's own address: the view's address may already name a load
    // that the shell has asked for since.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    const char* address = resource != nullptr ? webkit_web_resource_get_uri(resource) : nullptr;
    const bool keep = backend->events->committed(webview->label, address != nullptr ? address : "");
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), keep ? TRUE : FALSE);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    WebBackend* backend = nullptr;
    auto* webview = view_of(*static_cast<ViewRef*>(data), view, backend);
    if (webview == nullptr) return;
    backend->events->web_process_gone(webview->label, reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
}

}  // namespace

std::expected<void, std::string> attach_view(WebBackend& backend, WebviewWidgets& webview) {
    auto* content = webview.content.get();
    const std::string key_world(bridge::key_world_name);
    struct Handler {
        std::string_view name;
        GCallback callback;
        const char* world;
    };
    for (const auto& [name, callback, world] : {Handler{bridge::message_handler_name, G_CALLBACK(on_message), nullptr},
                                                Handler{bridge::key_handler_name, G_CALLBACK(on_key_request),
                                                        key_world.c_str()}}) {
        const std::string handler(name);
        const std::string signal = "script-message-with-reply-received::" + handler;
        webview.connections.emplace_back(content, connect_with(content, signal.c_str(), callback, backend.ref(webview.label)));
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), world)) {
            return std::unexpected(std::string("Le pont des commandes n'a pas pu être installé dans la webview."));
        }
    }
    // The same texts for every page: they hold no secret, so that no web process gets one
    // from them.
    add_user_script(content, bridge::interface_script(), nullptr);
    add_user_script(content, bridge::key_script(), key_world.c_str());

    auto* view = webview.view.get();
    for (const auto& [signal, callback] : {std::pair{"decide-policy", G_CALLBACK(on_decide_policy)},
                                           std::pair{"load-changed", G_CALLBACK(on_load_changed)},
                                           std::pair{"web-process-terminated", G_CALLBACK(on_web_process_terminated)}}) {
        webview.connections.emplace_back(view, connect_with(view, signal, callback, backend.ref(webview.label)));
    }
    return {};
}

}  // namespace kaldo::shell::webkitgtk
