/*
 * Works out the user's configuration and runtime folders from the environment, falling back on the
 * home folder, which in turn falls back on the password database. The paths are only computed: no
 * folder is created or checked for existence. The one failure is a missing absolute home folder,
 * reported as an error text.
 */
#include "kaldo/shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace kaldo::shell {
namespace {

// A relative value counts as unset, like an empty one, so that a result never depends on the
// working directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> home_folder() {
    if (auto home = absolute_env("HOME")) return home;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system states no size, which the cast would turn into a huge
    // allocation.
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives a return of 0 with found left null, so both are tested. The
    // entry's strings lie in buffer, so the path is copied out before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_config_dir(std::string_view identifier) {
#if defined(__APPLE__)
    auto home = home_folder();
    if (!home) return std::unexpected(std::string("unknown path"));
    return *home / "Library" / "Application Support" / std::string(identifier);
#else
    if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return *xdg / std::string(identifier);
    auto home = home_folder();
    if (!home) return std::unexpected(std::string("unknown path"));
    return *home / ".config" / std::string(identifier);
#endif
}

std::expected<std::filesystem::path, std::string> user_runtime_dir() {
#if defined(__APPLE__)
    auto home = home_folder();
    if (!home) return std::unexpected(std::string("unknown path"));
    return *home / "Library" / "Caches";
#else
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime;
    if (auto cache = absolute_env("XDG_CACHE_HOME")) return *cache;
    auto home = home_folder();
    if (!home) return std::unexpected(std::string("unknown path"));
    return *home / ".cache";
#endif
}

}  // namespace kaldo::shell
