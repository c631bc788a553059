// The command bridge on WebKitGTK: the interface script of a webview, the page key of
// each local commit, the message handler with reply, who called, the decision, the
// dispatch, and the answer's way back to the page that asked (and to no other).
#include <string.h>

#include <atomic>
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

void forget_key(WebviewState& webview) {
    // Wiped, not only released: the text of a dead key has no business in memory.
    explicit_bzero(webview.page_key.data(), webview.page_key.size());
    webview.page_key.clear();
}

// One call's way back. The engine's reply object only ever answers the page that sent
// the message; the generation check also keeps a late answer from a page that has since
// been replaced in the same webview: the answer is dropped, and releasing the reply
// object leaves the engine to settle the gone page's promise with undefined.
// The answer's value is made in the message's own script context: a value of another
// context handed to the engine corrupts its allocator after some thousands of calls.
class PageReplySink final : public detail::ReplySink {
public:
    PageReplySink(const std::shared_ptr<AppCore>& core, std::string webview, std::uint64_t generation,
                  std::shared_ptr<std::atomic<std::size_t>> in_flight, JSCContext* context,
                  WebKitScriptMessageReply* reply)
        : core_(core), webview_(std::move(webview)), generation_(generation), in_flight_(std::move(in_flight)),
          context_(JSC_CONTEXT(g_object_ref(context))), reply_(webkit_script_message_reply_ref(reply)) {
        in_flight_->fetch_add(1);
    }

    ~PageReplySink() override {
        in_flight_->fetch_sub(1);
        // The engine's objects are released on the UI thread, whoever drops the sink.
        if (reply_ || context_) post_to_ui([reply = std::move(reply_), context = std::move(context_)] {});
    }

    void deliver(std::string envelope) noexcept override {
        if (!reply_) return;
        try {
            post_to_ui([core = core_, webview = webview_, generation = generation_, reply = std::move(reply_),
                        context = std::move(context_), envelope = std::move(envelope)] {
                auto app = core.lock();
                if (!app) return;
                auto* state = app->find_webview(webview);
                if (state == nullptr || state->generation != generation) {
                    ++app->bridge_counters.dropped_answers;
                    return;
                }
                GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), envelope.c_str()));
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
    std::shared_ptr<std::atomic<std::size_t>> in_flight_;
    GObjectPtr<JSCContext> context_;
    ScriptReplyPtr reply_;
};

// Answers inside the signal handler, for what is refused at once: nothing is queued. The
// answer is made in the engine's context of the message, the one it serializes from.
void answer_now(JSCContext* context, WebKitScriptMessageReply* reply, const std::string& envelope) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context, envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// A string's length in UTF-16 code units, as the engine keeps it: nothing is converted.
std::optional<std::size_t> string_length(JSCValue* value) {
    GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
    if (!length || !jsc_value_is_number(length.get())) return std::nullopt;
    const double units = jsc_value_to_double(length.get());
    if (!(units >= 0) || units > 9.0e15) return std::nullopt;
    return static_cast<std::size_t>(units);
}

// The string's first `units` code units as UTF-8. The engine's slice shares the
// original's characters, so only the slice is converted and copied.
std::string string_head(JSCValue* value, std::size_t units) {
    GObjectPtr<JSCValue> slice(jsc_value_object_invoke_method(value, "slice", G_TYPE_INT, 0, G_TYPE_INT,
                                                              static_cast<gint>(units), G_TYPE_NONE));
    if (!slice || !jsc_value_is_string(slice.get())) return {};
    GBytesPtr bytes(jsc_value_to_string_as_bytes(slice.get()));
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    return data != nullptr ? std::string(data, size) : std::string();
}

// The whole text of a message that may run; nullopt past max_message_bytes.
std::optional<std::string> whole_text(JSCValue* value, std::optional<std::size_t> units) {
    // Every code unit takes at least one byte in UTF-8: a longer string is refused uncopied.
    if (!units || *units > bridge::max_message_bytes) return std::nullopt;
    GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    if (size > bridge::max_message_bytes) return std::nullopt;
    return std::string(data != nullptr ? data : "", size);
}

std::string too_many_calls_text() {
    return "Trop d'appels en cours sur cette page : au plus " + std::to_string(detail::max_calls_in_flight) +
           " à la fois. Réessayez quand les précédents auront répondu.";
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
    if (!message.args.is_object()) {
        reply.reject("Message du pont invalide : « args » doit être un objet.");
        return;
    }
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

void run_call(AppCore& core, Permissions::Decision decision, bridge::Message message, const Caller& caller,
              Reply reply) {
    if (decision == Permissions::Decision::to_program) {
        ++core.bridge_counters.to_program;
        call_program(core, std::move(message), caller, std::move(reply));
    } else {
        ++core.bridge_counters.to_shell;
        call_shell(core, message, caller, std::move(reply));
    }
}

// Who called and whether it may, first; then only a call that may run is read whole. So a
// remote page, whatever it posts, costs the reading of a head and a short refusal.
void receive(AppCore& core, WebviewState& webview, JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = value != nullptr ? jsc_value_get_context(value) : core.script_values.get();
    auto refuse = [&](std::atomic<std::uint64_t>& counter, const std::string& sentence) {
        ++counter;
        answer_now(context, reply, bridge::encode_failure(sentence));
    };
    if (value == nullptr || !jsc_value_is_string(value)) {
        refuse(core.bridge_counters.malformed, "Message du pont invalide : une chaîne JSON est attendue.");
        return;
    }
    const auto units = string_length(value);
    const bool complete = units && *units <= bridge::head_characters;
    auto head = bridge::read_head(string_head(value, bridge::head_characters), complete);
    if (!head) {
        refuse(core.bridge_counters.malformed, head.error());
        return;
    }
    const Caller caller{bridge::classify_caller(webview.committed_address, head->token, webview.page_key),
                        webview.window_label, webview.label};
    const auto decision = core.permissions.decide(head->command, caller.kind, caller.window_label);
    if (decision == Permissions::Decision::refused) {
        refuse(core.bridge_counters.refused, refusal_text(bridge::shown_command(head->command, head->command_cut)));
        return;
    }
    const auto text = whole_text(value, units);
    if (!text) {
        refuse(core.bridge_counters.malformed, bridge::oversized_text());
        return;
    }
    auto message = bridge::decode_message(*text);
    if (!message) {
        refuse(core.bridge_counters.malformed, message.error());
        return;
    }
    // The decision was taken on the head: the whole message must say the same.
    if (message->command != head->command || message->token != head->token) {
        refuse(core.bridge_counters.malformed, "Message du pont invalide : son début et son texte entier diffèrent.");
        return;
    }
    if (webview.calls_in_flight->load() >= detail::max_calls_in_flight) {
        refuse(core.bridge_counters.refused, too_many_calls_text());
        return;
    }
    // From here on every path answers: a Reply that goes unanswered rejects the call.
    Reply answer(std::make_shared<PageReplySink>(core.shared_from_this(), webview.label, webview.generation,
                                                 webview.calls_in_flight, context, reply));
    run_call(core, decision, std::move(*message), caller, std::move(answer));
}

// The webview whose content manager a message came through, if the shell still has it.
WebviewState* sender_of(const detail::WebviewRef& ref, WebKitUserContentManager* content,
                        std::shared_ptr<AppCore>& core) {
    core = ref.core.lock();
    if (!core) return nullptr;
    auto* webview = core->find_webview(ref.label);
    return webview != nullptr && webview->content.get() == content ? webview : nullptr;
}

gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    try {
        std::shared_ptr<AppCore> core;
        auto* webview = sender_of(*static_cast<detail::WebviewRef*>(data), content, core);
        if (webview == nullptr) return FALSE;
        ++core->bridge_counters.received;
        receive(*core, *webview, value, reply);
    } catch (...) {
        // Nothing may unwind into WebKit; the Reply, if made, has answered on its way out.
    }
    return TRUE;
}

// The key of the committed local document, for the one request that its interface makes
// at document start. Its messages come on the connection that announced its commit, and
// after that announcement, so the address is already the local one when it asks. Any
// other request in the same commit shows that someone else asked: the key is withdrawn,
// and that page works with no key rather than with one that another holds.
gboolean on_key_request(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
    try {
        std::shared_ptr<AppCore> core;
        auto* webview = sender_of(*static_cast<detail::WebviewRef*>(data), content, core);
        if (webview == nullptr) return FALSE;
        ++core->bridge_counters.key_requests;
        std::optional<std::string> key;
        if (bridge::is_local_address(webview->committed_address)) {
            using KeyState = detail::WebviewState::KeyState;
            if (webview->key_state == KeyState::none_yet) {
                webview->key_state = KeyState::handed_out;
                if (auto minted = bridge::page_key()) {
                    webview->page_key = std::move(*minted);
                    key = webview->page_key;
                }
            } else {
                webview->key_state = KeyState::withdrawn;
                forget_key(*webview);
            }
        }
        JSCContext* context = value != nullptr ? jsc_value_get_context(value) : core->script_values.get();
        GObjectPtr<JSCValue> answer(key ? jsc_value_new_string(context, key->c_str()) : jsc_value_new_null(context));
        webkit_script_message_reply_return_value(reply, answer.get());
    } catch (...) {
        // Nothing may unwind into WebKit; an unanswered request settles as undefined.
    }
    return TRUE;
}

void add_user_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

std::expected<void, std::string> attach_bridge(AppCore& core, WebviewState& webview) {
    auto* content = webview.content.get();
    const detail::WebviewRef ref{core.weak_from_this(), webview.label};
    for (const auto& [name, callback] : {std::pair{bridge::message_handler_name, G_CALLBACK(on_message)},
                                         std::pair{bridge::key_handler_name, G_CALLBACK(on_key_request)}}) {
        const std::string handler(name);
        const std::string signal = "script-message-with-reply-received::" + handler;
        webview.connections.emplace_back(content, connect_with(content, signal.c_str(), callback, ref));
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                                    nullptr)) {
            return std::unexpected(std::string("Le pont des commandes n'a pas pu être installé dans la webview."));
        }
    }
    // The same text for every page: it holds no secret, so that no web process gets one
    // from it.
    add_user_script(content, bridge::interface_script());
    return {};
}

void begin_page(AppCore& core, WebviewState& webview, std::string committed_address) {
    ++webview.generation;
    webview.committed_address = std::move(committed_address);
    webview.key_state = detail::WebviewState::KeyState::none_yet;
    forget_key(webview);
    // The old page's calls still count against their own page, not against this one.
    webview.calls_in_flight = std::make_shared<std::atomic<std::size_t>>(0);
    core.listeners.drop_webview(webview.label);
}

}  // namespace kaldo::shell::gtk
