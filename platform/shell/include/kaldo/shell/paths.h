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

}  // namespace kaldo::shell
