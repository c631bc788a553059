// The keys people expect of a window showing a site, the same over both toolkits: zoom
// (Ctrl + + / = / − / 0, and Ctrl with the wheel), full screen (F11, Escape to leave it)
// and reload (F5, Ctrl+R). Each toolkit hands its key presses and wheel turns over (its
// keys file, which also has Ctrl+P print the page); the page's own full screen stays the
// engine's.
#pragma once

#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {

enum class PageKey { none,
                     zoom_in,
                     zoom_out,
                     zoom_reset,
                     full_screen,
                     leave_full_screen };

// What a key press asks for; `state` is the toolkit's modifier state of the press.
[[nodiscard]] PageKey page_key(guint keyval, GdkModifierType state);

// Carries the key out on the window and its webview; `full_screen` says whether the
// window is full screen now. False when the key is not the shell's: the page gets it.
bool press_page_key(GtkWindow* window, bool full_screen, WebviewWidgets& webview, PageKey key);

// Ctrl with the wheel: `steps` up (> 0) or down (< 0) the zoom levels.
void zoom_page(WebviewWidgets& webview, int steps);

// F5 or Ctrl+R: the page the view shows again, as browsers do; on the shell's failure page
// a new try of the page it stands for. False when the backend is gone: the page gets the key.
bool reload_page(const ViewRef& view);

// Follows the page's own full screen (requestFullscreen()), which the engine enters and
// leaves by itself.
void watch_page_full_screen(WebBackend& backend, WebviewWidgets& webview);

}  // namespace kaldo::shell::webkitgtk
