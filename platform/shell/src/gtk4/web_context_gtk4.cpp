#include "gtk4/web_context_gtk4.h"

#include <gtk/gtk.h>

namespace kaldo::shell::gtk4 {

WebEngine make_web_engine(const std::string& identifier) {
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
    WebEngine engine;
    engine.session.reset(webkit_network_session_new(data_dir.get(), cache_dir.get()));
    GCharPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(engine.session.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // Its web processes are confined (bubblewrap, with D-Bus behind xdg-dbus-proxy) and
    // see none of the user's files: the network process keeps the data folders and the UI
    // process serves the local page, so neither needs a path let in.
    engine.context.reset(webkit_web_context_new());
    return engine;
}

void choose_toolkit_renderer() {
    if (g_getenv("GSK_RENDERER") || has_render_node()) return;
    g_setenv("GSK_RENDERER", "cairo", TRUE);
}

GObjectPtr<WebKitWebView> make_web_view(const WebEngine& engine, WebKitUserContentManager* content) {
    // Session and context are construct-only: they cannot be given to the view later.
    auto* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", engine.session.get(),
                                           "web-context", engine.context.get(), "user-content-manager", content,
                                           nullptr));
    GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
    if (!has_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.get()),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return view;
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
