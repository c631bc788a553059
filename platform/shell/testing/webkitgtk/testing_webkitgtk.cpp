// The page side of the test window (see kaldo/shell/testing.h), the same over both
// backends: scripts, loads, addresses and history of a webview, and what crosses the seam
// between the backend and the core. Each backend's own file adds the window side.
#include <mutex>

#include "common/on_ui.h"
#include "common/watcher.h"
#include "kaldo/shell/testing.h"
#include "webkitgtk/backend.h"

namespace kaldo::shell::testing {
namespace {

using internal::AppCore;
using internal::on_ui;
using internal::Watcher;
using webkitgtk::WebBackend;

// One cast to the common web base serves both toolkits, so the functions below don't depend on
// which backend runs.
WebBackend& web_backend(AppCore& core) { return internal::backend_of<WebBackend>(core); }

// The state of one next_load_finished() call. Each of the two signal handlers owns a shared_ptr to
// it, so it lives until both are gone.
struct LoadWaiter {
    std::promise<std::string> promise;
    // GLib never gives out 0 as a handler id, so 0 means not connected, or that the wait is over.
    gulong finished_handler = 0;
    gulong failed_handler = 0;
    bool error_page_coming = false;
    // A load that started before the wait may still end in it, when the next one
    // replaces it: only a load that starts while it waits ends the wait.
    bool started = false;
};

// A failed load ends, and then the engine's error page loads in its place: the wait
// ends with that page, so that the next load a test starts is really the next one.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    // Only borrowed: the shared_ptr behind data belongs to the signal closure.
    auto* waiter = static_cast<std::shared_ptr<LoadWaiter>*>(data)->get();
    // A cancelled load brings no error page. Setting the flag for it would make on_load_changed
    // skip a finish that no error page follows.
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) waiter->error_page_coming = true;
    // FALSE lets the default handler go on, and that is what loads the error page.
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // A copy, not a reference: the disconnects below give up the references that the handlers own,
    // and the waiter must outlast them.
    auto waiter = *static_cast<std::shared_ptr<LoadWaiter>*>(data);
    if (event == WEBKIT_LOAD_STARTED) waiter->started = true;
    // With load A running when the wait begins, A's finish arrives while started is still false
    // and is ignored; the start of B sets it, and B's finish can end the wait.
    if (event != WEBKIT_LOAD_FINISHED || !waiter->started) return;
    // A second set_value would throw, so a finish that comes after the wait has ended must stop
    // here.
    if (waiter->finished_handler == 0) return;
    // Clears the flag as it reads it, so one failure skips one finish: the failed load's own
    // finish is passed over, and the error page's finish completes the promise.
    if (std::exchange(waiter->error_page_coming, false)) return;
    const char* address = webkit_web_view_get_uri(view);
    waiter->promise.set_value(address != nullptr ? address : "");
    g_signal_handler_disconnect(view, std::exchange(waiter->finished_handler, 0));
    g_signal_handler_disconnect(view, std::exchange(waiter->failed_handler, 0));
}

// Carries the promise through the C callback's untyped pointer.
struct ScriptCall {
    std::promise<ScriptResult> promise;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the object that run_page_script released, so it is freed on both ways out.
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    GError* raw_error = nullptr;
    webkitgtk::GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    webkitgtk::GErrorPtr error(raw_error);
    // A null value means that the script threw or could not run; the GError then holds the
    // message, with a fixed text in case there is none.
    if (!value) {
        call->promise.set_value(std::unexpected(std::string(error ? error->message : "échec du script")));
        return;
    }
    // The wrapped script returns a string that is already JSON, so no further encoding is done: a
    // body that returns {a: 1} gives {"a":1}.
    webkitgtk::GCharPtr text(jsc_value_to_string(value.get()));
    call->promise.set_value(std::string(text ? text.get() : "null"));
}

}  // namespace

std::future<ScriptResult> run_page_script(const AppHandle& app, std::string webview, std::string body,
                                          std::string world) {
    return on_ui<ScriptResult>(app, [webview = std::move(webview), body = std::move(body), world = std::move(world)](
                                        AppCore& core, std::promise<ScriptResult>& promise) {
        auto* state = web_backend(core).find_webview(webview);
        if (state == nullptr) {
            promise.set_value(std::unexpected(std::string("pas de webview ") + webview));
            return;
        }
        // The inner async function lets the body use return and await freely. The line breaks
        // around it keep a closing "//" comment in the body from swallowing the wrapper's end.
        // undefined becomes null because JSON.stringify(undefined) gives no string.
        const std::string source = "const __value = await (async () => {\n" + body +
                                   "\n})();\nreturn JSON.stringify(__value === undefined ? null : __value);";
        // The promise moves out of on_ui's work into this object, as the script ends after the
        // work has returned. on_script_done deletes it.
        auto* call = new ScriptCall{std::move(promise)};
        webkit_web_view_call_async_javascript_function(state->view.get(), source.c_str(),
                                                       static_cast<gssize>(source.size()), nullptr,
                                                       world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
                                                       on_script_done, call);
    });
}

std::future<std::string> next_load_finished(const AppHandle& app, std::string webview) {
    return on_ui<std::string>(app, [webview = std::move(webview)](AppCore& core, std::promise<std::string>& promise) {
        auto* state = web_backend(core).find_webview(webview);
        // An unknown webview completes at once with an empty address instead of waiting for a load
        // that can't come.
        if (state == nullptr) {
            promise.set_value("");
            return;
        }
        auto waiter = std::make_shared<LoadWaiter>();
        waiter->promise = std::move(promise);
        // Runs when a closure is finalized, by a disconnect or with the view. If the view goes
        // first, the promise is destroyed unset and the future reports a broken promise.
        auto release = [](gpointer owned, GClosure*) { delete static_cast<std::shared_ptr<LoadWaiter>*>(owned); };
        // Each connection gets a shared_ptr of its own on the heap, because release deletes one
        // per closure. Both are made in one piece of UI thread work, so no load event comes
        // between them.
        waiter->finished_handler =
            g_signal_connect_data(state->view.get(), "load-changed", G_CALLBACK(on_load_changed),
                                  new std::shared_ptr<LoadWaiter>(waiter), release, GConnectFlags{});
        waiter->failed_handler =
            g_signal_connect_data(state->view.get(), "load-failed", G_CALLBACK(on_load_failed),
                                  new std::shared_ptr<LoadWaiter>(waiter), release, GConnectFlags{});
    });
}

std::future<std::string> current_address(const AppHandle& app, std::string webview) {
    return on_ui<std::string>(app, [webview = std::move(webview)](AppCore& core, std::promise<std::string>& promise) {
        auto* state = web_backend(core).find_webview(webview);
        // A missing webview and a view without an address both end as "".
        const char* address = state != nullptr ? webkit_web_view_get_uri(state->view.get()) : nullptr;
        promise.set_value(address != nullptr ? address : "");
    });
}

Counters counters(const AppHandle& app) {
    // One application per process: one watcher, put between its backend and its core on
    // the first call, and never taken out.
    static std::mutex mutex;
    // Once set, it is used for every later call, whatever app is passed.
    static Watcher* watcher = nullptr;
    // Held while get() waits for the UI thread, so callers that race on the first call install a
    // single Watcher.
    std::lock_guard lock(mutex);
    if (watcher == nullptr) {
        watcher = on_ui<Watcher*>(app, [](AppCore& core, std::promise<Watcher*>& promise) {
                      auto& backend = web_backend(core);
                      // The watcher must take the present receiver before backend.events is
                      // replaced; the other way round it would forward to itself.
                      auto* installed = new Watcher(*backend.events);
                      backend.events = installed;
                      promise.set_value(installed);
                  }).get();
    }
    const auto& t = watcher->tally;
    // The values are in the order of the fields of Counters and must stay so. Each is loaded on
    // its own, so a message still being handled may show in received and not yet in another count.
    return Counters{t.received.load(), t.malformed.load(), t.refused.load(),
                    t.dispatched.load(), t.dropped_answers.load(), t.scheme_served.load(),
                    t.scheme_refused.load(), t.key_requests.load(), t.navigations_ignored.load(),
                    t.crash_reloads.load()};
}

std::future<std::string> page_key(const AppHandle& app, std::string webview) {
    return on_ui<std::string>(app, [webview = std::move(webview)](AppCore& core, std::promise<std::string>& promise) {
        // Read from the core's record of the webview, not from the backend's.
        const auto* state = core.find_webview(webview);
        promise.set_value(state != nullptr ? state->page_key : std::string());
    });
}

std::future<bool> go_back(const AppHandle& app, std::string webview) {
    return on_ui<bool>(app, [webview = std::move(webview)](AppCore& core, std::promise<bool>& promise) {
        auto* state = web_backend(core).find_webview(webview);
        // Asked before moving, since the move itself changes the answer. True means that going
        // back was begun, not that the page has loaded.
        const bool can = state != nullptr && webkit_web_view_can_go_back(state->view.get());
        if (can) webkit_web_view_go_back(state->view.get());
        promise.set_value(can);
    });
}

std::future<bool> reload(const AppHandle& app, std::string webview) {
    return on_ui<bool>(app, [webview = std::move(webview)](AppCore& core, std::promise<bool>& promise) {
        auto* state = web_backend(core).find_webview(webview);
        if (state != nullptr) webkit_web_view_reload(state->view.get());
        // Tells only that the webview exists and the reload was asked for; next_load_finished(),
        // called first, tells when it ends.
        promise.set_value(state != nullptr);
    });
}

std::future<std::vector<std::string>> history(const AppHandle& app, std::string webview) {
    return on_ui<std::vector<std::string>>(
        app, [webview = std::move(webview)](AppCore& core, std::promise<std::vector<std::string>>& promise) {
            std::vector<std::string> entries;
            auto* state = web_backend(core).find_webview(webview);
            // This list belongs to the web view and is not freed, unlike the two GLists taken from
            // it below.
            auto* list = state != nullptr ? webkit_web_view_get_back_forward_list(state->view.get()) : nullptr;
            if (list != nullptr) {
                auto* current = webkit_back_forward_list_get_current_item(list);
                GList* back = webkit_back_forward_list_get_back_list(list);
                GList* forward = webkit_back_forward_list_get_forward_list(list);
                // The back list comes nearest first.
                for (GList* node = g_list_last(back); node != nullptr; node = node->prev) {
                    entries.emplace_back(webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(node->data)));
                }
                // After visiting A, B and C and going back once, the result is "A", "*B", "C".
                if (current != nullptr) entries.push_back(std::string("*") + webkit_back_forward_list_item_get_uri(current));
                for (GList* node = forward; node != nullptr; node = node->next) {
                    entries.emplace_back(webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(node->data)));
                }
                // Frees only the cells; the items belong to the back/forward list.
                g_list_free(back);
                g_list_free(forward);
            }
            promise.set_value(std::move(entries));
        });
}

std::future<std::size_t> listener_count(const AppHandle& app, std::string webview) {
    return on_ui<std::size_t>(app, [webview = std::move(webview)](AppCore& core, std::promise<std::size_t>& promise) {
        // Counts in the core's own registry, on the UI thread, without asking the backend whether
        // the webview exists.
        promise.set_value(core.listeners.count(webview));
    });
}

}  // namespace kaldo::shell::testing
