// The stored shop choice: config.json in the per-user configuration folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kaldo::shop {

struct ShopConfig {
    std::string subdomain;  // the complete shop host, despite the name
};

// The configuration folder as the shell reports it, or the shell's description of why
// it cannot tell.
using ConfigFolder = std::expected<std::filesystem::path, std::string>;

// Creates the folder (and its parents) when it is missing. Error: a French sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> config_file_path(const ConfigFolder& folder);

// Nothing when no shop is stored, whatever the reason (no file, unreadable, invalid,
// larger than largest_config_file, growing while it is read). Memory stays bounded
// whatever the file holds.
[[nodiscard]] std::optional<ShopConfig> load_shop_config(const ConfigFolder& folder);

// A larger config.json is not read at all: a written one is some tens of bytes.
inline constexpr std::uintmax_t largest_config_file = std::uintmax_t{128} * 1024 * 1024;

// Removes what writers killed between naming their finished file and renaming it over
// config.json left in the folder (never a live writer's). For start-up, on a worker: a
// user who never saves again would otherwise keep it for good.
void remove_abandoned_writes(const ConfigFolder& folder);

// Replaces config.json atomically: after a crash at any point the file holds the old
// record or the new one. Error: a French sentence; the old file is then untouched.
[[nodiscard]] std::expected<void, std::string> store_shop_config(const ConfigFolder& folder, const ShopConfig& config);

// The strict reader and the exact writer, without the file system.
[[nodiscard]] std::optional<ShopConfig> parse_shop_config(std::string_view bytes);
[[nodiscard]] std::expected<std::string, std::string> serialize_shop_config(const ShopConfig& config);

// "{message} (os error {code})", the form in which system errors reach the user.
[[nodiscard]] std::string os_error_description(int code);

}  // namespace kaldo::shop
