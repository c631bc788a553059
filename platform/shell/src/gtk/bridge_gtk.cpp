// The command bridge on WebKitGTK: the interface scripts of a webview, the message
// handler with reply, who called, the decision, the dispatch, and the answer's way back
// to the page that asked (and to no other).
#include <cstring>
#include <exception>

#include "bridge/caller.h"
#include "bridge/message.h"
#include "bridge/reply_sink.h"
#include "bridge/script.h"
#include "gtk/app_core.h"

namespace kaldo::shell::gtk {
namespace {

using nlohmann::json;

struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const noexcept { webkit_script_message_reply_unref(reply); }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

// One call's way back. The engine's reply object only ever answers the page that sent
// the message; the generation check also keeps a late answer from a page that has since
// been replaced in the same webview: the answer is dropped, and releasing the reply
// object leaves the engine to settle the gone page's promise with undefined.
class PageReplySink final : public detail::ReplySink {
public:
    PageReplySink(const std::shared_ptr<AppCore>& core, std::string webview, std::uint64_t generation,
                  WebKitScriptMessageReply* reply)
        : core_(core), webview_(std::move(webview)), generation_(generation),
          reply_(webkit_script_message_reply_ref(reply)) {}

    ~PageReplySink() override {
        // The engine's object is released on the UI thread, whoever drops the sink.
        if (reply_) post_to_ui([reply = std::move(reply_)] {});
    }

    void deliver(std::string envelope) noexcept override {
        if (!reply_) return;
        try {
            post_to_ui([core = core_, webview = webview_, generation = generation_, reply = std::move(reply_),
                        envelope = std::move(envelope)] {
                auto app = core.lock();
                if (!app) return;
                auto* state = app->find_webview(webview);
                if (state == nullptr || state->generation != generation) {
                    ++app->bridge_counters.dropped_answers;
                    return;
                }
                GObjectPtr<JSCValue> value(jsc_value_new_string(app->script_values.get(), envelope.c_str()));
                webkit_script_message_reply_return_value(reply.get(), value.get());
            });
        } catch (...) {
            // Only allocation fails here; the page then gets the engine's empty answer.
        }
    }

private:
    std::weak_ptr<AppCore> core_;
    std::string webview_;
    std::uint64_t generation_;
    ScriptReplyPtr reply_;
};

std::expected<std::string, std::string> message_text(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) {
        return std::unexpected(std::string("Message du pont invalide : une chaîne JSON est attendue."));
    }
    GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    if (size > bridge::max_message_bytes) return std::unexpected(std::string("Message du pont invalide : plus de 1 Mio."));
    return std::string(data != nullptr ? data : "", size);
}

void call_program(AppCore& core, bridge::Message message, const Caller& caller, Reply reply) {
    // Kept aside: the handler may move the whole call away.
    const std::string command = message.command;
    Invocation call{std::move(message.command), std::move(message.args), caller, core.handle(), std::move(reply)};
    bool handled = false;
    std::optional<std::string> failure;
    if (core.handler) {
        try {
            handled = core.handler(call);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "exception inconnue";
        }
    }
    if (call.reply.answered()) return;
    if (failure) {
        call.reply.reject("La commande " + command + " a échoué : " + *failure);
    } else if (!handled) {
        call.reply.reject(bridge::unknown_command_text(command));
    }
}

void call_shell(AppCore& core, const bridge::Message& message, const Caller& caller, Reply reply) {
    CommandResult result;
    try {
        result = run_shell_command(core, caller, message.command, message.args);
    } catch (...) {
        reply.reject("La commande " + message.command + " a échoué : erreur interne du shell.");
        return;
    }
    switch (result.kind) {
        case CommandResult::Kind::value:
            reply.resolve(std::move(result.value));
            return;
        case CommandResult::Kind::error:
            reply.reject(std::move(result.error));
            return;
        case CommandResult::Kind::unknown:
            reply.reject(bridge::unknown_command_text(message.command));
            return;
    }
}

void dispatch(AppCore& core, const WebviewState& webview, bridge::Message message, Reply reply) {
    const Caller caller{bridge::classify_caller(webview.committed_address, message.token, core.page_token),
                        webview.window_label, webview.label};
    switch (core.permissions.decide(message.command, caller.kind, caller.window_label)) {
        case Permissions::Decision::refused:
            ++core.bridge_counters.refused;
            reply.reject(refusal_text(message.command));
            return;
        case Permissions::Decision::to_program:
            ++core.bridge_counters.to_program;
            call_program(core, std::move(message), caller, std::move(reply));
            return;
        case Permissions::Decision::to_shell:
            ++core.bridge_counters.to_shell;
            call_shell(core, message, caller, std::move(reply));
            return;
    }
}

gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    try {
        const auto& ref = *static_cast<detail::WebviewRef*>(data);
        auto core = ref.core.lock();
        if (!core) return FALSE;
        auto* webview = core->find_webview(ref.label);
        if (webview == nullptr || webview->content.get() != content) return FALSE;
        ++core->bridge_counters.received;
        // From here on every path answers: a Reply that goes unanswered rejects the call.
        Reply answer(std::make_shared<PageReplySink>(core, webview->label, webview->generation, reply));
        auto text = message_text(value);
        if (!text) {
            ++core->bridge_counters.malformed;
            answer.reject(std::move(text.error()));
            return TRUE;
        }
        auto message = bridge::decode_message(*text);
        if (!message) {
            ++core->bridge_counters.malformed;
            answer.reject(std::move(message.error()));
            return TRUE;
        }
        dispatch(*core, *webview, std::move(*message), std::move(answer));
    } catch (...) {
        // Nothing may unwind into WebKit; the Reply, if made, has answered on its way out.
    }
    return TRUE;
}

void add_user_script(WebKitUserContentManager* content, const std::string& source, const char* const* allow_list) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

std::expected<void, std::string> attach_bridge(AppCore& core, WebviewState& webview) {
    const std::string name(bridge::message_handler_name);
    auto* content = webview.content.get();
    const std::string signal = "script-message-with-reply-received::" + name;
    webview.connections.emplace_back(
        content, connect_with(content, signal.c_str(), G_CALLBACK(on_message),
                              detail::WebviewRef{core.weak_from_this(), webview.label}));
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(), nullptr)) {
        return std::unexpected(std::string("Le pont des commandes n'a pas pu être installé dans la webview."));
    }
    // The engine runs document-start scripts in the order they were added: the secrets
    // must be in place before the interface looks for them. Embedded pages only.
    const std::string local_pages = std::string(bridge::local_origin) + "/*";
    const char* const allow_list[] = {local_pages.c_str(), nullptr};
    add_user_script(content, bridge::page_secret_script(core.page_token, core.delivery_key), allow_list);
    add_user_script(content, bridge::interface_script(), nullptr);
    return {};
}

void begin_page(AppCore& core, WebviewState& webview, std::string committed_address) {
    ++webview.generation;
    webview.committed_address = std::move(committed_address);
    core.listeners.drop_webview(webview.label);
}

}  // namespace kaldo::shell::gtk
