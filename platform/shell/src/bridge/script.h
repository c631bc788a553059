// The scripts that the shell puts into pages, and the one it runs to deliver an event.
//
// Two user scripts, the same text for every page, run at document start in the top frame.
// interface_script(), in the page's own world, defines window.kaldoDesktop, frozen and
// neither writable nor configurable. key_script(), in the world key_world_name, the only
// one where key_handler_name is registered, asks on an embedded page (kaldo:) for the
// committed document's key and hands it to the interface as a key_event_name event on the
// document. The interface keeps it in its closure, sends it with every call and checks it
// on every event delivery; calls made before the key came wait for it. A remote page gets
// the same object without a key: its calls are remote content, it never accepts an event
// delivery, and none of its scripts can reach the key handler. guard_script(), in every
// frame's own world before the others, keeps a message too long for the bridge from being
// posted whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kaldo::shell::bridge {

// The script message handler that the interface posts to (registered with reply).
inline constexpr std::string_view message_handler_name = "kaldoBridge";
// The one an embedded page's key is asked of (registered with reply, in key_world_name only).
inline constexpr std::string_view key_handler_name = "kaldoPageKey";
inline constexpr std::string_view key_world_name = "kaldo-page-key";
inline constexpr std::string_view key_event_name = "kaldo-page-key";

// What the page's world posts in place of a message longer than max_message_bytes code
// units: {oversized_key: its length, "head": its first head_characters code units}.
inline constexpr std::string_view oversized_key = "kaldoOversized";

[[nodiscard]] std::string interface_script();
// In every frame, before interface_script(): see oversized_key.
[[nodiscard]] std::string guard_script();
[[nodiscard]] std::string key_script();

// Runs handler `handler` of the page's listener table with {event, id, payload}. A page
// that does not hold `delivery_key` ignores it. `delivery_key` is inserted as it is into
// a string literal: a page key (page_key()). The text is pure ASCII.
[[nodiscard]] std::string delivery_script(std::string_view delivery_key, std::uint64_t handler,
                                          std::string_view event, const nlohmann::json& payload);

}  // namespace kaldo::shell::bridge
