// A page's dialogs and prints, under the GLib layer's limits (glib/page_dialogs.h): the
// engine's "script-dialog" and "print" signals of one view, and the print the user asks
// for with a key, through the same dialog.
#pragma once

#include <string_view>

#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {

void attach_dialogs(WebBackend& backend, WebviewWidgets& webview);

// The view committed a page (signals.cpp): the limits count its dialogs under it from now.
void dialogs_page_committed(WebviewWidgets& webview);

// Prints the page the webview shows, as the user asked: the print dialog, unless one is
// already open.
void print_page(WebBackend& backend, std::string_view webview);

// The view's web process is gone: a page dialog the engine still shows for it would stay
// over the next page, answering nobody.
void close_page_dialogs(WebviewWidgets& webview);

}  // namespace kaldo::shell::webkitgtk
