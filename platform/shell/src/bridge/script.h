// The scripts that the shell puts into pages, and the one it runs to deliver an event.
//
// Two user scripts run at document start in the top frame, in this order:
//  1. page_secret_script(), injected only into embedded pages (kaldo://localhost/...),
//     leaves the page token and the event delivery key where (2) picks them up;
//  2. interface_script(), injected into every page, takes them (deleting the hand-over
//     property before any page script runs) and defines window.kaldoDesktop, frozen and
//     neither writable nor configurable. A remote page gets the same object without the
//     secrets: its calls are remote content and it never accepts an event delivery.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kaldo::shell::bridge {

// The script message handler that the interface posts to (registered with reply).
inline constexpr std::string_view message_handler_name = "kaldoBridge";

[[nodiscard]] std::string interface_script();

// `token` and `delivery_key` must be hex digits (random_token()); they are inserted as
// they are into a string literal.
[[nodiscard]] std::string page_secret_script(std::string_view token, std::string_view delivery_key);

// Runs handler `handler` of the page's listener table with {event, id, payload}. A page
// that does not hold `delivery_key` ignores it. The text is pure ASCII.
[[nodiscard]] std::string delivery_script(std::string_view delivery_key, std::uint64_t handler,
                                          std::string_view event, const nlohmann::json& payload);

}  // namespace kaldo::shell::bridge
