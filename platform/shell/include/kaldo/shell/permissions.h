// Page permissions: which page may call which command. Built once from the manifest's
// capabilities; read-only afterwards, so checks from any thread need no lock. Every
// function here is pure and thread-safe; the tables live in static storage.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::shell {

struct Capability;

enum class ContentKind { local,
                         remote };

// The shell's command modules and the commands each module's default set allows
// (permission id "<module>:default").
struct ModuleDefaultSet {
    std::string_view module;                     // "window"
    std::span<const std::string_view> commands;  // "window:title", ...
};
[[nodiscard]] std::span<const ModuleDefaultSet> module_default_sets();

// Permissions that allow one command each ("window:allow-set-title" -> "window:set_title").
struct SinglePermission {
    std::string_view id;
    std::string_view command;
};
[[nodiscard]] std::span<const SinglePermission> single_permissions();

// The commands that a permission id allows, in table order. Fails, with a French
// sentence naming the id, when it is neither a module's default set nor a single one.
[[nodiscard]] std::expected<std::vector<std::string_view>, std::string> permission_commands(
    std::string_view permission_id);

// Whether the name belongs to one of the shell's modules: the text before the first ':'
// is a module name, compared exactly ("window:set_title" yes, "Window:title" no).
[[nodiscard]] bool is_shell_command(std::string_view command);

// "Command {} not allowed by ACL" with the name as the page sent it.
[[nodiscard]] std::string refusal_text(std::string_view command);

// Window label patterns: '*' stands for any run of characters (empty included); every
// other character matches itself only, case included. "main" matches "main" alone.
[[nodiscard]] bool window_pattern_matches(std::string_view pattern, std::string_view label);

struct Grant {
    std::string command;
    ContentKind kind = ContentKind::local;
    std::string window_pattern;

    bool operator==(const Grant&) const = default;
};

class Permissions {
public:
    enum class Decision { to_program,
                          to_shell,
                          refused };

    // An empty table: every shell command and every remote call is refused.
    Permissions() = default;

    // One grant per command allowed by a capability's permissions and per window
    // pattern of that capability, for local content; a command granted twice in the
    // same way is kept once. Fails on a permission id that names no known set or
    // command, on a capability without window patterns, and on what the decision cannot
    // honour (remote addresses, webview patterns), rather than widen or drop it.
    [[nodiscard]] static std::expected<Permissions, std::string> from_capabilities(
        std::span<const Capability> capabilities);

    // For a call of `command` from a page of `kind` in the window `window_label`:
    // an own command (not a shell one) from local content goes to the program from any
    // window; any other call goes to the shell only if a grant names exactly this
    // command, this kind and a pattern matching the window label; otherwise refused.
    [[nodiscard]] Decision decide(std::string_view command, ContentKind kind,
                                  std::string_view window_label) const;

    // Sorted by command name, then kind, then pattern.
    [[nodiscard]] const std::vector<Grant>& grants() const noexcept { return grants_; }

private:
    std::vector<Grant> grants_;
};

}  // namespace kaldo::shell
