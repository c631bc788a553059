// The scripts that the shell puts into pages, and the one it runs to deliver an event.
//
// One user script, the same text for every page, runs at document start in the top frame:
// interface_script() defines window.kaldoDesktop, frozen and neither writable nor
// configurable. On an embedded page (kaldo:) it first asks key_handler_name for the
// committed document's key, keeps it in its closure, and sends it with every call and
// checks it on every event delivery; calls made before the answer wait for it. A remote
// page gets the same object without a key: its calls are remote content and it never
// accepts an event delivery.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kaldo::shell::bridge {

// The script message handler that the interface posts to (registered with reply).
inline constexpr std::string_view message_handler_name = "kaldoBridge";
// The one the interface of an embedded page asks its key of (registered with reply).
inline constexpr std::string_view key_handler_name = "kaldoPageKey";

[[nodiscard]] std::string interface_script();

// Runs handler `handler` of the page's listener table with {event, id, payload}. A page
// that does not hold `delivery_key` ignores it. `delivery_key` is inserted as it is into
// a string literal: a page key (page_key()). The text is pure ASCII.
[[nodiscard]] std::string delivery_script(std::string_view delivery_key, std::uint64_t handler,
                                          std::string_view event, const nlohmann::json& payload);

}  // namespace kaldo::shell::bridge
