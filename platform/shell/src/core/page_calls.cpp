// The command bridge in the core: the page key of each local commit, who called, the
// decision and the dispatch. The backend hands over each message unread and each
// answer's means; core/reply.cpp takes the answer back to the page that asked.
#include <exception>

#include "bridge/caller.h"
#include "bridge/message.h"
#include "core/app_core.h"

namespace kaldo::shell::core {
namespace {

std::string too_many_calls_text() {
    return "Trop d'appels en cours sur cette page : au plus " + std::to_string(max_calls_in_flight) +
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
        result = core.run_shell_command(caller, message.command, message.args);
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

}  // namespace

// Who called and whether it may, first; then only a call that may run is read whole. So a
// remote page, whatever it posts, costs the reading of a head and a short refusal.
void AppCore::message_received(std::string_view label, const core::IncomingMessage& value,
                               std::unique_ptr<core::PendingAnswer> answer) {
    auto* webview = find_webview(label);
    if (webview == nullptr) return;
    auto refuse = [&](const std::string& sentence) { answer->answer(bridge::encode_failure(sentence)); };
    if (!value.is_string()) {
        refuse("Message du pont invalide : une chaîne JSON est attendue.");
        return;
    }
    const auto units = value.length();
    const bool complete = units && *units <= bridge::head_characters;
    auto head = bridge::read_head(value.head(bridge::head_characters), complete);
    if (!head) {
        refuse(head.error());
        return;
    }
    const Caller caller{bridge::classify_caller(webview->committed_address, head->token, webview->page_key),
                        webview->window_label, webview->label};
    const auto decision = permissions.decide(head->command, caller.kind, caller.window_label);
    if (decision == Permissions::Decision::refused) {
        refuse(refusal_text(bridge::shown_command(head->command, head->command_cut)));
        return;
    }
    // Every code unit takes at least one byte in UTF-8: a longer string is refused uncopied.
    std::optional<std::string> text;
    if (units && *units <= bridge::max_message_bytes) text = value.whole(bridge::max_message_bytes);
    if (!text) {
        refuse(bridge::oversized_text());
        return;
    }
    auto message = bridge::decode_message(*text);
    if (!message) {
        refuse(message.error());
        return;
    }
    // The decision was taken on the head: the whole message must say the same.
    if (message->command != head->command || message->token != head->token) {
        refuse("Message du pont invalide : son début et son texte entier diffèrent.");
        return;
    }
    if (webview->calls_in_flight->load() >= max_calls_in_flight) {
        refuse(too_many_calls_text());
        return;
    }
    // From here on every path answers: a Reply that goes unanswered rejects the call.
    Reply reply = page_reply(shared_from_this(), *webview, std::move(answer));
    if (decision == Permissions::Decision::to_program) {
        call_program(*this, std::move(*message), caller, std::move(reply));
    } else {
        call_shell(*this, *message, caller, std::move(reply));
    }
}

// The key of the committed local document, for the one request that its interface makes
// at document start. Its messages come on the connection that announced its commit, and
// after that announcement, so the address is already the local one when it asks. Any
// other request in the same commit shows that someone else asked: the key is withdrawn,
// and that page works with no key rather than with one that another holds.
std::optional<std::string> AppCore::key_requested(std::string_view label) {
    auto* webview = find_webview(label);
    if (webview == nullptr || !bridge::is_local_address(webview->committed_address)) return std::nullopt;
    if (webview->key_state != WebviewState::KeyState::none_yet) {
        webview->key_state = WebviewState::KeyState::withdrawn;
        forget_key(*webview);
        return std::nullopt;
    }
    webview->key_state = WebviewState::KeyState::handed_out;
    auto minted = bridge::page_key();
    if (!minted) return std::nullopt;
    webview->page_key = std::move(*minted);
    return webview->page_key;
}

}  // namespace kaldo::shell::core
