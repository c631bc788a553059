// Who called: the local page scheme's addresses, the page keys that only committed local
// documents hold, and the classification of a call from what the native side knows. Pure
// and thread-safe, apart from random_token() and page_key(), which read the system's
// random source.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kaldo/shell/app.h"
#include "kaldo/shell/permissions.h"

namespace kaldo::shell::bridge {

// The scheme, the origin and the addresses of the embedded pages are the shell's public
// ones (kaldo/shell/app.h).
using shell::local_address;
using shell::local_origin;
using shell::local_scheme;

// Whether a main-frame address, as the engine reports it after commit, is an embedded page.
[[nodiscard]] bool is_local_address(std::string_view address) noexcept;

// The asset path that a local address names, without query or fragment ("/" becomes
// "/index.html"); nullopt for an address outside the local origin.
[[nodiscard]] std::optional<std::string> asset_path_of(std::string_view address);

// A fresh secret of 128 bits from the system's random source, as 32 lower-case hex digits.
// Fails only when the system has no random source to give.
[[nodiscard]] std::expected<std::string, std::string> random_token();

// Page keys have one recognisable form, page_key_prefix then 32 lower-case hex digits,
// so that a scan of a process's memory can tell whether one is there.
inline constexpr std::string_view page_key_prefix = "kaldo-page-key-";

// A fresh page key. Fails only as random_token() does.
[[nodiscard]] std::expected<std::string, std::string> page_key();

// Compares in time that depends on the lengths only, never on where the texts differ.
[[nodiscard]] bool tokens_equal(std::string_view a, std::string_view b) noexcept;

// A call is local content only when the webview's committed main-frame address is an
// embedded page AND the message carries the key handed to that committed document: an
// address alone is not enough, since the page that was there before can still be
// sending after the commit. No key (none handed out) means nothing is local.
[[nodiscard]] ContentKind classify_caller(std::string_view committed_address,
                                          const std::optional<std::string>& sent_token,
                                          std::string_view page_key) noexcept;

}  // namespace kaldo::shell::bridge
