/*
 * Hands a job to GLib's default main loop: it moves to the heap, an idle source runs it once, and
 * the source's removal deletes it.
 */
#include "glib/glib_util.h"

namespace kaldo::shell::glib {

void post_to_ui(std::move_only_function<void()> job) {
    using Job = std::move_only_function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<Job*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace kaldo::shell::glib
