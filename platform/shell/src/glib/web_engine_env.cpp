#include "glib/web_engine_env.h"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

#include "glib/glib_util.h"

namespace kaldo::shell::glib {

namespace {

// The links the sandbox makes after the runtime folder: one under them cannot be made.
constexpr std::array<std::string_view, 2> sandbox_links{"/var/tmp", "/var/run"};

// The link the path lies under, if any. Taken as the engine passes it to bwrap, which
// resolves no symbolic link of the host: only written forms are folded.
std::optional<std::string_view> link_over(const std::string& path) {
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    for (const auto link : sandbox_links) {
        if (normal.starts_with(link) && (normal.size() == link.size() || normal[link.size()] == '/')) return link;
    }
    return std::nullopt;
}

// A folder of the user's alone, as logind makes the session's runtime folder.
bool private_folder(const char* path) {
    GStatBuf info;
    return g_lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 077) == 0;
}

bool set(const char* name) {
    const char* value = g_getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

void keep_media_registry_apart(const std::string& identifier) {
    if (g_getenv("GST_REGISTRY")) return;
    GCharPtr dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "gstreamer-1.0", nullptr));
    // Without the folder nothing is let in, and media still plays with a registry rebuilt
    // at each start.
    g_mkdir_with_parents(dir.get(), 0700);
    GCharPtr registry(g_build_filename(dir.get(), "registry.bin", nullptr));
    g_setenv("GST_REGISTRY", registry.get(), TRUE);
}

bool has_render_node() {
    static const bool found = [] {
        GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
        if (dir == nullptr) return false;
        bool any = false;
        while (const char* name = g_dir_read_name(dir)) {
            if (g_str_has_prefix(name, "renderD")) any = true;
        }
        g_dir_close(dir);
        return any;
    }();
    return found;
}

std::optional<std::string> web_process_obstacle(const WebProcessFacts& facts) {
    const std::string cannot = "Le moteur web ne peut pas démarrer : ";
    if (!facts.bwrap_usable) {
        return cannot + bwrap_path + ", qui isole ses pages, est absent ou n'est pas exécutable.";
    }
    if (facts.session_bus && !facts.dbus_proxy_usable) {
        return cannot + dbus_proxy_path + ", qui filtre le bus D-Bus de ses pages, est absent ou n'est pas exécutable.";
    }
    if (const auto link = link_over(facts.runtime_dir)) {
        return cannot + "son dossier d'exécution " + facts.runtime_dir +
               " (XDG_RUNTIME_DIR, ou à défaut le dossier de cache) se trouve sous " + std::string(*link) +
               ", que le bac à sable de ses pages remplace par un lien.";
    }
    return std::nullopt;
}

std::expected<void, std::string> prepare_web_processes() {
    if (!set("XDG_RUNTIME_DIR") && link_over(g_get_user_cache_dir())) {
        GCharPtr session(g_strdup_printf("/run/user/%u", static_cast<unsigned>(getuid())));
        if (private_folder(session.get())) g_setenv("XDG_RUNTIME_DIR", session.get(), TRUE);
    }
    WebProcessFacts facts;
    facts.runtime_dir = g_get_user_runtime_dir();
    facts.bwrap_usable = g_file_test(bwrap_path, G_FILE_TEST_IS_EXECUTABLE);
    facts.session_bus = set("DBUS_SESSION_BUS_ADDRESS");
    facts.dbus_proxy_usable = facts.session_bus && g_file_test(dbus_proxy_path, G_FILE_TEST_IS_EXECUTABLE);
    if (auto obstacle = web_process_obstacle(facts)) return std::unexpected(std::move(*obstacle));
    return {};
}

}  // namespace kaldo::shell::glib
