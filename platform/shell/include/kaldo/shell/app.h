// The application shell's public, platform-neutral API: building and running the
// application, reaching its windows, webviews, menu and events from program code, and
// receiving command calls from page script. The core (src/core/) implements it over the
// platform's backend (src/gtk/, src/gtk4/).
//
// Threads: the thread that calls Builder::build (or build_generated) becomes the UI
// thread; App::run must be called on it. Handles (AppHandle, WindowHandle, WebviewHandle)
// may be used from any thread unless a member says "UI thread only"; what they change is
// carried out later on the UI thread, never inside the call. Nothing here throws;
// failures are values whose error is a French sentence.
#pragma once

#include "kaldo/shell/builder.h"
#include "kaldo/shell/handles.h"
#include "kaldo/shell/menu.h"
#include "kaldo/shell/reply.h"
#include "kaldo/shell/window_spec.h"
