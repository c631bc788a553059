// What the web engine's set-up asks of the machine and the environment, the same for
// every WebKitGTK backend.
#pragma once

#include <string>

namespace kaldo::shell::glib {

// The engine lets the folder that holds GStreamer's registry into every web process, read
// and write; by default that is the parent of ~/.cache/gstreamer-1.0, the user's whole
// cache folder, with the web cache and every other program's cache in it. A registry in a
// folder of its own is all that is let in then; a registry the user chose stays theirs.
// Before the toolkit starts its threads: the environment is not safe to change after.
void keep_media_registry_apart(const std::string& identifier);

// Whether the machine has a GPU render node (/dev/dri/renderD*). Looked at once. Without
// one the engine's accelerated path runs on a software GL stack, which only costs
// start-up time and memory.
bool has_render_node();

}  // namespace kaldo::shell::glib
