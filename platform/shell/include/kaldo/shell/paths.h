// Per-user folders that the shell derives from the application identifier.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kaldo::shell {

// The per-user configuration folder of the application: on Linux $XDG_CONFIG_HOME when
// it is an absolute path, else $HOME/.config, else the passwd entry's home + "/.config",
// then the identifier; on macOS ~/Library/Application Support/<identifier>. Fails with
// "unknown path" when no home folder can be determined. Touches nothing on disk.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_config_dir(std::string_view identifier);

// The per-user runtime folder, where live programs leave what dies with the session: on
// Linux $XDG_RUNTIME_DIR when it is an absolute path, else, as GLib falls back, the
// per-user cache folder ($XDG_CACHE_HOME when absolute, else the home's ".cache"); on
// macOS ~/Library/Caches. The fallback may not exist yet: its user creates it, 0700.
// Fails with "unknown path" when no home folder can be determined. Touches nothing on disk.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_runtime_dir();

}  // namespace kaldo::shell
