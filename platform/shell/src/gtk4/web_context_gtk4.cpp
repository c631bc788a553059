#include "gtk4/web_context_gtk4.h"

#include <gtk/gtk.h>

namespace kaldo::shell::gtk4 {

void choose_toolkit_renderer() {
    if (g_getenv("GSK_RENDERER") || has_render_node()) return;
    g_setenv("GSK_RENDERER", "cairo", TRUE);
}

std::expected<void, std::string> set_default_icon(const Icon& icon, const std::string& identifier) {
    if (icon.width == 0) return {};
    GBytesPtr pixels(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    GObjectPtr<GdkTexture> texture(gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                          GDK_MEMORY_R8G8B8A8, pixels.get(), icon.width * 4));
    GBytesPtr png(gdk_texture_save_to_png_bytes(texture.get()));
    // In the fallback theme's own layout, which every theme falls back to: an icon
    // outside any theme folder is not found by name.
    GCharPtr dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "icons", nullptr));
    const std::string size_dir = std::to_string(icon.width) + "x" + std::to_string(icon.height);
    GCharPtr apps(g_build_filename(dir.get(), "hicolor", size_dir.c_str(), "apps", nullptr));
    const std::string file_name = identifier + ".png";
    GCharPtr file(g_build_filename(apps.get(), file_name.c_str(), nullptr));
    gsize size = 0;
    const auto* data = static_cast<const gchar*>(g_bytes_get_data(png.get(), &size));
    GError* raw_error = nullptr;
    // Written whole or not at all (a new file renamed over the old one): a window realized
    // meanwhile by another instance never reads half an icon.
    if (g_mkdir_with_parents(apps.get(), 0700) != 0 ||
        !g_file_set_contents(file.get(), data, static_cast<gssize>(size), &raw_error)) {
        GErrorPtr error(raw_error);
        return std::unexpected("L'icône des fenêtres n'a pas pu être écrite dans " + std::string(dir.get()) +
                               (error ? " : " + std::string(error->message) : std::string(".")));
    }
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()), dir.get());
    gtk_window_set_default_icon_name(identifier.c_str());
    return {};
}

}  // namespace kaldo::shell::gtk4
