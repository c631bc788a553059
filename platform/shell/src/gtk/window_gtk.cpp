// Windows, each holding one webview of the same label. The shell sets what the program
// asks for and leaves every other behaviour of GTK and WebKit as it is (new windows,
// downloads, printing, the page title), apart from its own navigation policy and the
// reload after a dead web process (navigation_gtk.cpp).
#include <cmath>
#include <cstring>

#include "bridge/caller.h"
#include "bridge/command_args.h"
#include "gtk/app_core.h"

namespace kaldo::shell {

namespace detail {

// A handler may already be gone by now, for instance when its widget was destroyed first, and GLib
// warns when asked to disconnect an unknown id. Hence the check before each disconnect.
WebviewState::~WebviewState() {
    for (const auto& [instance, handler] : connections) {
        if (g_signal_handler_is_connected(instance, handler)) g_signal_handler_disconnect(instance, handler);
    }
}

// The handler's data goes with the connection, so a window that outlives this state cannot call
// back with it. Zero stands for a handler that was not connected.
WindowState::~WindowState() {
    if (window && destroy_handler != 0 && g_signal_handler_is_connected(window.get(), destroy_handler)) {
        g_signal_handler_disconnect(window.get(), destroy_handler);
    }
}

}  // namespace detail

namespace gtk {
namespace {

// Bounds both sides of the window and of its minimum size. The messages in create_window() spell
// the figure out, so they change with it.
constexpr double max_extent = 16384;

// Refuses NaN, infinities and anything below 1, such as 0.6, so what reaches pixels() fits an int.
bool usable_extent(double value) { return std::isfinite(value) && value >= 1 && value <= max_extent; }

// Rounds to nearest, halves away from zero: 800.5 gives 801, and 1.4 gives 1.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// Without a GPU render node WebKit's accelerated path runs on a software GL stack, which
// only costs start-up time and memory; with one, the engine's default stands.
bool has_render_node() {
    // Looked up once per process, on the first webview; a node that appears later goes unnoticed.
    static const bool found = [] {
        GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
        // A missing or unreadable directory counts as no node.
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

// The weak pointer keeps a window's handler from holding the core alive, and the label is a copy,
// independent of the window's state.
struct WindowRef {
    std::weak_ptr<AppCore> core;
    std::string label;
};

void on_window_destroyed(GtkWidget* widget, gpointer data) {
    // Copied first: forgetting the window below disconnects this handler, and its data.
    auto core = static_cast<WindowRef*>(data)->core.lock();
    const std::string label = static_cast<WindowRef*>(data)->label;
    if (!core) return;
    const auto found = core->windows.find(label);
    // Only the very widget registered under the label is forgotten, not another window that bears
    // the same name.
    if (found == core->windows.end() || GTK_WIDGET(found->second->window.get()) != widget) return;
    if (found->second->webview) core->listeners.drop_webview(found->second->webview->label);
    core->unregister_window(label);
    // Taken out of the map before it is destroyed, so that whatever its destructors set off no
    // longer finds the label.
    auto gone = std::move(found->second);
    core->windows.erase(found);
    // Disconnects this handler and frees its data: from here on, only the local copies may be
    // used.
    gone.reset();
    // The last window ends the program's loop; the level check avoids quitting a loop that has not
    // started.
    if (core->windows.empty() && gtk_main_level() > 0) gtk_main_quit();
}

std::expected<std::unique_ptr<WebviewState>, std::string> make_webview(AppCore& core, const std::string& label,
                                                                      const std::string& window_label) {
    auto webview = std::make_unique<WebviewState>();
    webview->label = label;
    webview->window_label = window_label;
    // One content manager per webview: its messages then say which webview sent them.
    webview->content.reset(webkit_user_content_manager_new());
    auto* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.context.get(),
                                           "user-content-manager", webview->content.get(), nullptr));
    // A new widget's reference is floating; sinking it makes it ours, apart from the one the box
    // takes later.
    webview->view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(widget)));
    if (!has_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(webview->view.get()),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (auto attached = attach_bridge(core, *webview); !attached) return std::unexpected(attached.error());
    attach_navigation(core, *webview);
    return webview;
}

}  // namespace

// std::get throws if the address is neither a full URL nor a path of the program.
void load_start_address(WebviewState& webview, const StartAddress& address) {
    std::string href;
    if (const auto* external = std::get_if<url::Url>(&address)) {
        href = external->href();
    } else {
        href = bridge::local_address(std::get<AppPath>(address).path);
    }
    shell_load(webview, href);
}

// Checks come first and the webview is made before the window, so a refusal or a failed bridge
// leaves no window behind.
std::expected<void, std::string> create_window(AppCore& core, const WindowSpec& spec) {
    if (!bridge::valid_label(spec.label)) {
        return std::unexpected("Nom de fenêtre invalide « " + spec.label +
                               " » : de 1 à 128 lettres, chiffres, « - », « / », « : » ou « _ ».");
    }
    // Both are searched because the window and its webview share the label.
    if (core.find_window(spec.label) != nullptr || core.find_webview(spec.label) != nullptr) {
        return std::unexpected("Une fenêtre nommée « " + spec.label + " » existe déjà.");
    }
    if (!usable_extent(spec.width) || !usable_extent(spec.height)) {
        return std::unexpected(std::string("Taille de fenêtre invalide : de 1 à 16384 pixels de côté."));
    }
    if (spec.min_size && (!usable_extent(spec.min_size->first) || !usable_extent(spec.min_size->second))) {
        return std::unexpected(std::string("Taille minimale de fenêtre invalide : de 1 à 16384 pixels de côté."));
    }

    auto webview = make_webview(core, spec.label, spec.label);
    if (!webview) return std::unexpected(webview.error());

    auto state = std::make_unique<WindowState>();
    state->label = spec.label;
    auto* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK holds its own reference to a toplevel; this extra one keeps the pointer valid after the
    // window is destroyed.
    state->window.reset(GTK_WINDOW(g_object_ref(widget)));
    auto* window = state->window.get();
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, pixels(spec.width), pixels(spec.height));
    gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
    if (spec.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = pixels(spec.min_size->first);
        geometry.min_height = pixels(spec.min_size->second);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    state->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->box));
    // Packed from the end, so that anything packed from the start sits above the page.
    gtk_box_pack_end(state->box, GTK_WIDGET((*webview)->view.get()), TRUE, TRUE, 0);
    state->webview = std::move(*webview);
    install_menu_bar(core, *state);
    // weak_from_this() needs a core owned by a shared_ptr; otherwise the handler would find no
    // core and forget nothing.
    state->destroy_handler = connect_with(window, "destroy", G_CALLBACK(on_window_destroyed),
                                          WindowRef{core.weak_from_this(), spec.label});

    // Taken before the state moves into the map; the webview itself stays where it is.
    auto* webview_state = state->webview.get();
    core.windows.emplace(spec.label, std::move(state));
    core.register_window(spec.label, {spec.label});
    gtk_widget_show_all(widget);
    // Loaded last, once the window can be found by its label.
    load_start_address(*webview_state, spec.address);
    return {};
}

}  // namespace gtk
}  // namespace kaldo::shell
