// The shell's context menu, in French, in place of the engine's: of what the engine offers
// at that spot, only the edit actions, then "Recharger". No going back or forward: the
// shop's site and the shell's pages have their own ways.
#include <array>
#include <utility>

#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {
namespace {

constexpr std::array<std::pair<WebKitContextMenuAction, const char*>, 4> edit_actions = {{
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Couper"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Copier"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Coller"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Tout sélectionner"},
}};

bool offers(WebKitContextMenu* menu, WebKitContextMenuAction action) {
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
        if (webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)) == action) return true;
    }
    return false;
}

void rebuild(WebKitContextMenu* menu) {
    std::array<bool, edit_actions.size()> offered{};
    for (std::size_t i = 0; i < edit_actions.size(); ++i) offered[i] = offers(menu, edit_actions[i].first);
    webkit_context_menu_remove_all(menu);
    bool any = false;
    for (std::size_t i = 0; i < edit_actions.size(); ++i) {
        if (!offered[i]) continue;
        const auto& [action, label] = edit_actions[i];
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, label));
        any = true;
    }
    if (any) webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action_with_label(WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "Recharger"));
}

#if KALDO_WEBKITGTK_6
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
#else
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
#endif
    rebuild(menu);
    return FALSE;  // shown, as rebuilt
}

}  // namespace

void attach_context_menu(WebviewWidgets& webview) {
    auto* view = webview.view.get();
    webview.connections.emplace_back(view, g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr));
}

}  // namespace kaldo::shell::webkitgtk
