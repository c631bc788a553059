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

}  // namespace kaldo::shell::webkitgtk
