// A page's dialogs and prints, under the GLib layer's limits (glib/page_dialogs.h): the
// engine's "script-dialog" and "print" signals of one view, and the print the user asks
// for with a key, through the same dialog.
#pragma once

#include <string_view>

#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {

void attach_dialogs(WebBackend& backend, WebviewWidgets& webview);

// Prints the page the webview shows, as the user asked: the print dialog, unless one is
// already open.
void print_page(WebBackend& backend, std::string_view webview);

}  // namespace kaldo::shell::webkitgtk
