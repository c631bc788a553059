#include "webkitgtk/web_engine.h"

#include "glib/web_engine_env.h"

namespace kaldo::shell::webkitgtk {

std::expected<void, std::string> prepare_start(const Manifest& manifest) {
    // The program name gives the windows their class, which desktop entries match.
    g_set_prgname(manifest.identifier.c_str());
    g_set_application_name(manifest.product_name.c_str());
    glib::keep_media_registry_apart(manifest.identifier);
    // A web process that cannot start makes the engine abort the program without a word.
    return glib::prepare_web_processes();
}

WebEngine make_web_engine(const std::string& identifier) {
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
    // Its web processes are confined (bubblewrap, with D-Bus behind xdg-dbus-proxy) and
    // see none of the user's files: the network process keeps the data folders and the UI
    // process serves the local page, so neither needs a path let in.
    WebEngine engine = compat::new_engine(data_dir.get(), cache_dir.get());
    GCharPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(compat::cookie_manager(engine), cookies.get(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return engine;
}

GObjectPtr<WebKitWebView> make_web_view(const WebEngine& engine, WebKitUserContentManager* content) {
    GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref_sink(compat::new_web_view(engine, content))));
    if (!glib::has_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.get()),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return view;
}

}  // namespace kaldo::shell::webkitgtk
