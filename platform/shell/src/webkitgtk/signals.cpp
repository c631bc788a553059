// One view's engine signals, reported to the core: the bridge's two message handlers with
// reply (messages handed over unread, with the engine's means of answering), its user
// script, and the navigation signals (policy decisions, where links that leave the shop go,
// new windows, commits, a dead web process).

#include "bridge/message.h"
#include "bridge/script.h"
#include "webkitgtk/backend.h"
#include "webkitgtk/calls.h"
#include "webkitgtk/dialogs.h"
#include "webkitgtk/escape.h"

namespace kaldo::shell::webkitgtk {
namespace {

// The answer's value is made in the message's own script context: a value of another
// context handed to the engine corrupts its allocator after some thousands of calls.
class EngineAnswer final : public core::PendingAnswer {
public:
    EngineAnswer(JSCContext* context, WebKitScriptMessageReply* reply)
        : context_(JSC_CONTEXT(g_object_ref(context))), reply_(webkit_script_message_reply_ref(reply)) {}

    void answer(const std::string& envelope) override { webkitgtk::answer(reply_.get(), context_.get(), envelope); }

private:
    GObjectPtr<JSCContext> context_;
    ScriptReplyPtr reply_;
};

// The message as the engine holds it: nothing is converted before the core asks. The
// guard's stand-in for a message too long to post is the string it stands for, of which
// only the head is there: its refusal is the one the whole would get.
class EngineMessage final : public core::IncomingMessage {
public:
    explicit EngineMessage(JSCValue* value)
        : value_(value), oversized_(oversized_message(value, bridge::oversized_key, bridge::max_message_bytes, bridge::head_characters)) {}

    bool is_string() const override { return oversized_ || (value_ != nullptr && jsc_value_is_string(value_)); }
    std::optional<std::size_t> length() const override {
        return oversized_ ? std::optional(oversized_->units) : string_length(value_);
    }
    std::string head(std::size_t units) const override {
        return string_head(oversized_ ? oversized_->head.get() : value_, units);
    }
    std::optional<std::string> whole(std::size_t max_bytes) const override {
        if (oversized_) return std::nullopt;
        return whole_text(value_, string_length(value_), max_bytes);
    }

private:
    JSCValue* value_;
    std::optional<OversizedMessage> oversized_;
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
        answer(reply, context_of(*backend, value), backend->events->key_requested(webview->label));
    } catch (...) {
        // Nothing may unwind into WebKit; an unanswered request settles as undefined.
    }
    return TRUE;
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

bool allowed(WebBackend& backend, WebviewWidgets* webview, const NavigationRequest& asked) {
    const Navigation navigation{asked.address, cause_of(asked.type), asked.redirect, asked.new_window};
    // A view the backend no longer knows is asked about under no label the core knows.
    return backend.events->navigation_allowed(webview != nullptr ? std::string_view(webview->label) : std::string_view(),
                                              navigation);
}

// Where a navigation that the policy let through goes (glib/outside_links.h), carried out
// but for the engine's own way; `committed` is the document the view shows.
LinkWay lead(WebBackend& backend, WebviewWidgets& webview, const NavigationRequest& asked, std::string_view committed) {
    const bool local = is_local_scheme(asked.address);
    // The local page moves the view to the shop it has chosen.
    if (!asked.new_window && !asked.redirect && (committed.empty() || is_local_scheme(committed))) {
        backend.links.shop_opened(webview.label, asked.address);
    }
    const LinkRequest request{asked.address, asked.type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED, asked.user_action,
                              asked.redirect, asked.new_window, local};
    const auto way = backend.links.decide(webview.label, request);
    if (way == LinkWay::desktop) {
        launch_on_desktop(asked.address);
    } else if (way == LinkWay::in_place) {
        // Not from inside the engine's signal.
        post_to_ui([link = backend.link(), label = webview.label, address = asked.address] {
            auto* alive = WebBackend::of(link);
            auto* shown = alive != nullptr ? alive->find_webview(label) : nullptr;
            if (shown != nullptr) webkit_web_view_load_uri(shown->view.get(), address.c_str());
        });
    }
    return way;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    if (backend == nullptr) return FALSE;
    const auto asked = navigation_of(decision, type);
    if (!asked) return FALSE;
    if (allowed(*backend, webview, *asked) &&
        (webview == nullptr || lead(*backend, *webview, *asked, committed_address(view)) == LinkWay::engine)) {
        return FALSE;  // the engine's own decision
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A new window the engine would open without asking decide-policy first (window.open):
// never one; the request goes where a new window's would.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    if (webview == nullptr) return nullptr;
    const auto asked = navigation_of(action, true);
    if (asked && allowed(*backend, webview, *asked)) (void)lead(*backend, *webview, *asked, committed_address(view));
    return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    if (webview == nullptr) return;
    if (event == WEBKIT_LOAD_STARTED) {
        load_started(*backend, *webview);
        return;
    }
    auto address = committed_address(view);
    load_committed(*webview, address);
    if (const auto keep = backend->events->committed(webview->label, std::move(address))) set_page_cache(view, *keep);
    // What else follows the commit, once the core knows of it; the core may have let the
    // webview go meanwhile.
    webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    if (webview == nullptr) return;
    failure_page_committed(*backend, *webview);
    dialogs_page_committed(*webview);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    if (webview == nullptr) return;
    close_page_dialogs(*webview);
    web_process_ended(*webview);
    backend->events->web_process_gone(webview->label, reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
}

}  // namespace

std::expected<void, std::string> attach_view(WebBackend& backend, WebviewWidgets& webview) {
    auto* content = webview.content.get();
    const std::string key_world(bridge::key_world_name);
    struct Handler {
        std::string_view name;
        ReplyHandler callback;
        const char* world;
    };
    for (const auto& [name, callback, world] :
         {Handler{bridge::message_handler_name, &on_message, nullptr},
          Handler{bridge::key_handler_name, &on_key_request, key_world.c_str()}}) {
        auto connection = add_reply_handler(content, name, world, callback, backend.ref(webview.label));
        if (!connection) return std::unexpected(connection.error());
        webview.connections.emplace_back(content, *connection);
    }
    // The same texts for every page: they hold no secret, so that no web process gets one
    // from them.
    add_user_script(content, bridge::guard_script(), nullptr, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    add_user_script(content, bridge::interface_script(), nullptr);
    add_user_script(content, bridge::key_script(), key_world.c_str());

    backend.connect_view(webview, {{"decide-policy", G_CALLBACK(on_decide_policy)},
                                   {"create", G_CALLBACK(on_create)},
                                   {"load-changed", G_CALLBACK(on_load_changed)},
                                   {"web-process-terminated", G_CALLBACK(on_web_process_terminated)}});
    return {};
}

}  // namespace kaldo::shell::webkitgtk
