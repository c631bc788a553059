#include "glib/web_engine_env.h"

#include "glib/glib_util.h"

namespace kaldo::shell::glib {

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

}  // namespace kaldo::shell::glib
