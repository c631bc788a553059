// The GTK 4 side of the web engine's set-up (webkitgtk/web_engine.h): the toolkit's
// rendering choice, and the default window icon.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "glib/glib_util.h"
#include "glib/web_engine_env.h"
#include "kaldo/shell/manifest.h"
#include "webkitgtk/web_engine.h"

namespace kaldo::shell::gtk4 {

using namespace glib;       // the GLib layer's names, as this backend's own
using namespace webkitgtk;  // and the WebKitGTK layer's

// GTK 4 draws its windows through OpenGL by default, which without a render node runs on
// a software GL stack too: then GTK draws with cairo (GSK_RENDERER), as the webview's own
// policy says NEVER. A renderer the user chose stays theirs. Before gtk_init, and before
// the toolkit starts its threads: the environment is not safe to change after.
void choose_toolkit_renderer();

// Makes the manifest's icon every window's default icon. GTK 4 takes window icons only by
// name from the icon theme, so the pixels are written as <identifier>.png, in the layout
// of the fallback theme (hicolor/WxH/apps/), under a folder of the user's cache named
// after the identifier, which joins the theme's search path. So the icon must have one of
// that theme's sizes (16, 22, 24, 32, 48, 64, 128, 256, 512 ... square). An icon of 0 x 0
// leaves GTK's default. Fails with a French sentence when the file cannot
// be written. UI thread, after gtk_init.
std::expected<void, std::string> set_default_icon(const Icon& icon, const std::string& identifier);

}  // namespace kaldo::shell::gtk4
