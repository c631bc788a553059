// The window side of the test window into the running shell (see kaldo/shell/testing.h;
// the page side is testing/webkitgtk/), over the GTK 3 backend.
#include "kaldo/shell/testing.h"
#include "kaldo/shell/testing/x11.h"

#include <gdk/gdkx.h>

#include "common/on_ui.h"
#include "gtk/backend_gtk.h"
#include "webkitgtk/window_calls.h"

namespace kaldo::shell::testing {
namespace {

using gtk::GtkBackend;
using internal::AppCore;
using internal::on_ui;

// Throws std::bad_cast if the application runs on another backend.
GtkBackend& gtk_backend(AppCore& core) { return internal::backend_of<GtkBackend>(core); }

// The suffix is part of the text, and so of the path: a disabled "Quit" under "KALDO" is found as
// "KALDO/Quit (inactif)", not as "KALDO/Quit". An item without a label gives an empty name.
std::string entry_text(GtkWidget* item) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "---";
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    std::string text = label != nullptr ? label : "";
    if (!gtk_widget_get_sensitive(item)) text += " (inactif)";
    return text;
}

// Visits every entry of the shell, depth first, with its path.
template <class Visit>
bool walk(GtkWidget* shell, const std::string& prefix, Visit& visit) {
    // The list cells belong to the caller, the widgets to the container. That is why a stop leaves
    // the loop through its condition and not by a return: the list still has to be freed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    bool stop = false;
    for (GList* node = children; node != nullptr && !stop; node = node->next) {
        auto* item = GTK_WIDGET(node->data);
        const std::string path = prefix.empty() ? entry_text(item) : prefix + "/" + entry_text(item);
        // The parent is visited before its submenu. A visitor that returns true ends the walk at
        // every level, since the recursive result lands in the same flag.
        stop = visit(item, path);
        if (!stop && GTK_IS_MENU_ITEM(item)) {
            if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) stop = walk(submenu, path, visit);
        }
    }
    g_list_free(children);
    return stop;
}

}  // namespace

std::future<std::vector<std::string>> menu_bar_entries(const AppHandle& app, std::string window) {
    return on_ui<std::vector<std::string>>(
        app, [window = std::move(window)](AppCore& core, std::promise<std::vector<std::string>>& promise) {
            std::vector<std::string> entries;
            // An unknown window and a window without a bar both give an empty list, so the caller
            // can't tell them apart.
            auto* state = gtk_backend(core).find_window(window);
            if (state != nullptr && state->menu_bar != nullptr) {
                auto collect = [&entries](GtkWidget*, const std::string& path) {
                    entries.push_back(path);
                    return false;
                };
                // collect always returns false, so the walk covers the whole tree.
                walk(state->menu_bar, "", collect);
            }
            promise.set_value(std::move(entries));
        });
}

std::future<bool> activate_menu_entry(const AppHandle& app, std::string window, std::string path) {
    return on_ui<bool>(app, [window = std::move(window), path = std::move(path)](AppCore& core,
                                                                                 std::promise<bool>& promise) {
        auto* state = gtk_backend(core).find_window(window);
        GtkWidget* found = nullptr;
        if (state != nullptr && state->menu_bar != nullptr) {
            auto match = [&](GtkWidget* item, const std::string& entry) {
                // The first match in walk order wins. Where two entries have the same path, such
                // as two separators under "KALDO", the later one can't be reached.
                if (entry != path) return false;
                found = item;
                return true;
            };
            walk(state->menu_bar, "", match);
        }
        // Handlers of the item run inside this call, before the future completes. The result says
        // that the entry was found, not what its handler did.
        if (found != nullptr && GTK_IS_MENU_ITEM(found)) gtk_menu_item_activate(GTK_MENU_ITEM(found));
        promise.set_value(found != nullptr);
    });
}

std::future<bool> menu_bar_open(const AppHandle& app, std::string window) {
    return on_ui<bool>(app, [window = std::move(window)](AppCore& core, std::promise<bool>& promise) {
        auto* state = gtk_backend(core).find_window(window);
        // A menu shell has a selected item while one of its menus is in use, so the bar's
        // selection stands for an open menu.
        promise.set_value(state != nullptr && state->menu_bar != nullptr &&
                          gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(state->menu_bar)) != nullptr);
    });
}

std::future<bool> close_window(const AppHandle& app, std::string window) {
    return internal::close_window_of<GtkBackend>(app, std::move(window));
}

std::future<unsigned long> x11_window(const AppHandle& app, std::string window) {
    return internal::x11_window_of<GtkBackend>(app, std::move(window), [](GtkWindow* toplevel) {
        // There is no GdkWindow until the toplevel is realized, which gives 0.
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(toplevel));
        // The type is tested first because the XID macro is valid only for an X11 window; on
        // Wayland the answer is 0.
        return surface != nullptr && GDK_IS_X11_WINDOW(surface) ? GDK_WINDOW_XID(surface) : 0UL;
    });
}

}  // namespace kaldo::shell::testing
