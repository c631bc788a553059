// For the backends that run on GLib's loop (GTK 3 and GTK 4): ownership aliases for the
// GLib-family types they hold, the one way to post work to the UI thread, and signal
// connections whose C++ data is freed with the connection.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <functional>
#include <memory>
#include <utility>

namespace kaldo::shell::glib {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Runs the job on the UI thread from an idle source: later, never inside this call, even
// when called on the UI thread (so an answer can never re-enter whoever gave it). Any
// thread. An exception that escapes the job is swallowed: it must not unwind into GLib.
// The job is destroyed on the UI thread.
void post_to_ui(std::move_only_function<void()> job);

// Connects `callback` with a heap copy of `data`, deleted when the handler is
// disconnected or the instance finalized: the data lives exactly as long as the handler.
template <class Data>
gulong connect_with(gpointer instance, const char* signal, GCallback callback, Data data,
                    GConnectFlags flags = GConnectFlags{}) {
    return g_signal_connect_data(
        instance, signal, callback, new Data(std::move(data)),
        [](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); }, flags);
}

}  // namespace kaldo::shell::glib
