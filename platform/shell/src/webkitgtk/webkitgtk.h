// The one place where the two WebKitGTK APIs the layer is built against differ: 4.1 (with
// GTK 3) and 6.0 (with GTK 4), chosen by KALDO_WEBKITGTK_6. Everything else in the layer
// is written once, in the names both share.
#pragma once

#if KALDO_WEBKITGTK_6
#include <webkit/webkit.h>
#else
#include <webkit2/webkit2.h>
#endif

#include "glib/glib_util.h"

namespace kaldo::shell::webkitgtk {

using namespace glib;  // the GLib layer's names, as the layer's own

#if KALDO_WEBKITGTK_6

// In 6.0 the data folders, cookies and TLS belong to a network session, no longer to the
// web context, and a webview takes both when it is made; the web process sandbox is
// always on.
struct WebEngine {
    GObjectPtr<WebKitNetworkSession> session;
    GObjectPtr<WebKitWebContext> context;
};

namespace compat {

inline WebEngine new_engine(const char* data_dir, const char* cache_dir) {
    WebEngine engine;
    engine.session.reset(webkit_network_session_new(data_dir, cache_dir));
    engine.context.reset(webkit_web_context_new());
    return engine;
}

inline WebKitCookieManager* cookie_manager(const WebEngine& engine) {
    return webkit_network_session_get_cookie_manager(engine.session.get());
}

// Session and context are construct-only: they cannot be given to the view later.
inline gpointer new_web_view(const WebEngine& engine, WebKitUserContentManager* content) {
    return g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", engine.session.get(), "web-context",
                        engine.context.get(), "user-content-manager", content, nullptr);
}

// Off the UI thread nothing of the engine may be let go: it is left to the process's end.
inline void abandon(WebEngine& engine) {
    (void)engine.session.release();
    (void)engine.context.release();
}

// Downloads belong to the network session, and their destination is a path.
inline gpointer download_source(const WebEngine& engine) { return engine.session.get(); }
inline void set_destination(WebKitDownload* download, const char* path) {
    webkit_download_set_destination(download, path);
}

inline constexpr GdkModifierType alt_mask = GDK_ALT_MASK;

// The window a widget is in, if it is in one.
inline GtkWindow* toplevel_of(GtkWidget* widget) {
    auto* root = gtk_widget_get_root(widget);
    return root != nullptr && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// The engine's own page dialogs drawn over the view, taken off it as the engine does when
// one is answered: the page that asked gets its answer, if it is still there to hear it.
inline void remove_page_dialogs(GtkWidget* view) {
    const GType type = g_type_from_name("WebKitScriptDialogImpl");
    if (type == 0) return;
    for (auto* child = gtk_widget_get_first_child(view); child != nullptr;) {
        auto* next = gtk_widget_get_next_sibling(child);
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type)) gtk_widget_unparent(child);
        child = next;
    }
}

}  // namespace compat

#else

// In 4.1 the data folders and cookies belong to the web context's website data manager,
// and the web process sandbox is asked for on the context.
struct WebEngine {
    GObjectPtr<WebKitWebContext> context;
};

namespace compat {

inline WebEngine new_engine(const char* data_dir, const char* cache_dir) {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr));
    WebEngine engine;
    engine.context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    // Only takes effect before the context's first web process starts: no view exists yet.
    webkit_web_context_set_sandbox_enabled(engine.context.get(), TRUE);
    return engine;
}

inline WebKitCookieManager* cookie_manager(const WebEngine& engine) {
    return webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(engine.context.get()));
}

inline gpointer new_web_view(const WebEngine& engine, WebKitUserContentManager* content) {
    return g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context.get(), "user-content-manager", content,
                        nullptr);
}

// Off the UI thread nothing of the engine may be let go: it is left to the process's end.
inline void abandon(WebEngine& engine) { (void)engine.context.release(); }

// Downloads belong to the web context, and their destination is a URI.
inline gpointer download_source(const WebEngine& engine) { return engine.context.get(); }
inline void set_destination(WebKitDownload* download, const char* path) {
    GCharPtr uri(g_filename_to_uri(path, nullptr, nullptr));
    if (uri) {
        webkit_download_set_destination(download, uri.get());
    } else {
        webkit_download_cancel(download);
    }
}

inline constexpr GdkModifierType alt_mask = GDK_MOD1_MASK;

// The window a widget is in, if it is in one.
inline GtkWindow* toplevel_of(GtkWidget* widget) {
    auto* top = gtk_widget_get_toplevel(widget);
    return top != nullptr && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// The engine's own page dialogs drawn over the view, taken off it as the engine does when
// one is answered: the page that asked gets its answer, if it is still there to hear it.
inline void remove_page_dialogs(GtkWidget* view) {
    const GType type = g_type_from_name("WebKitScriptDialogImpl");
    if (type == 0) return;
    struct Found {
        GType type;
        GList* dialogs;
    } found{type, nullptr};
    gtk_container_forall(
        GTK_CONTAINER(view),
        [](GtkWidget* child, gpointer data) {
            auto& seen = *static_cast<Found*>(data);
            if (G_TYPE_CHECK_INSTANCE_TYPE(child, seen.type)) seen.dialogs = g_list_prepend(seen.dialogs, child);
        },
        &found);
    for (GList* item = found.dialogs; item != nullptr; item = item->next) gtk_widget_destroy(GTK_WIDGET(item->data));
    g_list_free(found.dialogs);
}

}  // namespace compat

#endif

}  // namespace kaldo::shell::webkitgtk
