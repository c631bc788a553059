// The test window into the running shell (see testing.h).
#include "kaldo/shell/testing.h"

#include <gdk/gdkx.h>

#include <mutex>

#include "common/watcher.h"
#include "core/app_core.h"
#include "gtk/backend_gtk.h"

namespace kaldo::shell::testing {
namespace {

using detail::AppCore;
using gtk::GtkBackend;
using internal::Watcher;

std::shared_ptr<AppCore> core_of(const AppHandle& app) { return detail::HandleAccess::core(app); }

GtkBackend& backend_of(AppCore& core) { return dynamic_cast<GtkBackend&>(*core.backend); }

template <class T, class Work>
std::future<T> on_ui(const AppHandle& app, Work work) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto core = core_of(app);
    core->post([core, promise, work = std::move(work)]() mutable { work(*core, *promise); });
    return future;
}

struct LoadWaiter {
    std::promise<std::string> promise;
    gulong finished_handler = 0;
    gulong failed_handler = 0;
    bool error_page_coming = false;
};

// A failed load ends, and then the engine's error page loads in its place: the wait
// ends with that page, so that the next load a test starts is really the next one.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* waiter = static_cast<std::shared_ptr<LoadWaiter>*>(data)->get();
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) waiter->error_page_coming = true;
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto waiter = *static_cast<std::shared_ptr<LoadWaiter>*>(data);
    if (waiter->finished_handler == 0) return;
    if (std::exchange(waiter->error_page_coming, false)) return;
    const char* address = webkit_web_view_get_uri(view);
    waiter->promise.set_value(address != nullptr ? address : "");
    g_signal_handler_disconnect(view, std::exchange(waiter->finished_handler, 0));
    g_signal_handler_disconnect(view, std::exchange(waiter->failed_handler, 0));
}

struct ScriptCall {
    std::promise<ScriptResult> promise;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    GError* raw_error = nullptr;
    gtk::GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    gtk::GErrorPtr error(raw_error);
    if (!value) {
        call->promise.set_value(std::unexpected(std::string(error ? error->message : "échec du script")));
        return;
    }
    gtk::GCharPtr text(jsc_value_to_string(value.get()));
    call->promise.set_value(std::string(text ? text.get() : "null"));
}

std::string entry_text(GtkWidget* item) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "---";
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    std::string text = label != nullptr ? label : "";
    if (!gtk_widget_get_sensitive(item)) text += " (inactif)";
    return text;
}

// Visits every entry of the shell, depth first, with its path.
template <class Visit>
bool walk(GtkWidget* shell, const std::string& prefix, Visit& visit) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    bool stop = false;
    for (GList* node = children; node != nullptr && !stop; node = node->next) {
        auto* item = GTK_WIDGET(node->data);
        const std::string path = prefix.empty() ? entry_text(item) : prefix + "/" + entry_text(item);
        stop = visit(item, path);
        if (!stop && GTK_IS_MENU_ITEM(item)) {
            if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) stop = walk(submenu, path, visit);
        }
    }
    g_list_free(children);
    return stop;
}

}  // namespace

std::future<ScriptResult> run_page_script(const AppHandle& app, std::string webview, std::string body,
                                          std::string world) {
    return on_ui<ScriptResult>(app, [webview = std::move(webview), body = std::move(body), world = std::move(world)](
                                        AppCore& core, std::promise<ScriptResult>& promise) {
        auto* state = backend_of(core).find_webview(webview);
        if (state == nullptr) {
            promise.set_value(std::unexpected(std::string("pas de webview ") + webview));
            return;
        }
        const std::string source = "const __value = await (async () => {\n" + body +
                                   "\n})();\nreturn JSON.stringify(__value === undefined ? null : __value);";
        auto* call = new ScriptCall{std::move(promise)};
        webkit_web_view_call_async_javascript_function(state->view.get(), source.c_str(),
                                                       static_cast<gssize>(source.size()), nullptr,
                                                       world.empty() ? nullptr : world.c_str(), nullptr, nullptr,
                                                       on_script_done, call);
    });
}

std::future<std::string> next_load_finished(const AppHandle& app, std::string webview) {
    return on_ui<std::string>(app, [webview = std::move(webview)](AppCore& core, std::promise<std::string>& promise) {
        auto* state = backend_of(core).find_webview(webview);
        if (state == nullptr) {
            promise.set_value("");
            return;
        }
        auto waiter = std::make_shared<LoadWaiter>();
        waiter->promise = std::move(promise);
        auto release = [](gpointer owned, GClosure*) { delete static_cast<std::shared_ptr<LoadWaiter>*>(owned); };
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
        auto* state = backend_of(core).find_webview(webview);
        const char* address = state != nullptr ? webkit_web_view_get_uri(state->view.get()) : nullptr;
        promise.set_value(address != nullptr ? address : "");
    });
}

Counters counters(const AppHandle& app) {
    // One application per process: one watcher, put between its backend and its core on
    // the first call, and never taken out.
    static std::mutex mutex;
    static Watcher* watcher = nullptr;
    std::lock_guard lock(mutex);
    if (watcher == nullptr) {
        watcher = on_ui<Watcher*>(app, [](AppCore& core, std::promise<Watcher*>& promise) {
                      auto& backend = backend_of(core);
                      auto* installed = new Watcher(*backend.events);
                      backend.events = installed;
                      promise.set_value(installed);
                  }).get();
    }
    const auto& t = watcher->tally;
    return Counters{t.received.load(), t.malformed.load(), t.refused.load(),
                    t.dispatched.load(), t.dropped_answers.load(), t.scheme_served.load(),
                    t.scheme_refused.load(), t.key_requests.load(), t.navigations_ignored.load(),
                    t.crash_reloads.load()};
}

std::future<std::string> page_key(const AppHandle& app, std::string webview) {
    return on_ui<std::string>(app, [webview = std::move(webview)](AppCore& core, std::promise<std::string>& promise) {
        const auto* state = core.find_webview(webview);
        promise.set_value(state != nullptr ? state->page_key : std::string());
    });
}

std::future<bool> go_back(const AppHandle& app, std::string webview) {
    return on_ui<bool>(app, [webview = std::move(webview)](AppCore& core, std::promise<bool>& promise) {
        auto* state = backend_of(core).find_webview(webview);
        const bool can = state != nullptr && webkit_web_view_can_go_back(state->view.get());
        if (can) webkit_web_view_go_back(state->view.get());
        promise.set_value(can);
    });
}

std::future<bool> reload(const AppHandle& app, std::string webview) {
    return on_ui<bool>(app, [webview = std::move(webview)](AppCore& core, std::promise<bool>& promise) {
        auto* state = backend_of(core).find_webview(webview);
        if (state != nullptr) webkit_web_view_reload(state->view.get());
        promise.set_value(state != nullptr);
    });
}

std::future<std::vector<std::string>> history(const AppHandle& app, std::string webview) {
    return on_ui<std::vector<std::string>>(
        app, [webview = std::move(webview)](AppCore& core, std::promise<std::vector<std::string>>& promise) {
            std::vector<std::string> entries;
            auto* state = backend_of(core).find_webview(webview);
            auto* list = state != nullptr ? webkit_web_view_get_back_forward_list(state->view.get()) : nullptr;
            if (list != nullptr) {
                auto* current = webkit_back_forward_list_get_current_item(list);
                GList* back = webkit_back_forward_list_get_back_list(list);
                GList* forward = webkit_back_forward_list_get_forward_list(list);
                // The back list comes nearest first.
                for (GList* node = g_list_last(back); node != nullptr; node = node->prev) {
                    entries.emplace_back(webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(node->data)));
                }
                if (current != nullptr) entries.push_back(std::string("*") + webkit_back_forward_list_item_get_uri(current));
                for (GList* node = forward; node != nullptr; node = node->next) {
                    entries.emplace_back(webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(node->data)));
                }
                g_list_free(back);
                g_list_free(forward);
            }
            promise.set_value(std::move(entries));
        });
}

std::future<std::size_t> listener_count(const AppHandle& app, std::string webview) {
    return on_ui<std::size_t>(app, [webview = std::move(webview)](AppCore& core, std::promise<std::size_t>& promise) {
        promise.set_value(core.listeners.count(webview));
    });
}

std::future<std::vector<std::string>> menu_bar_entries(const AppHandle& app, std::string window) {
    return on_ui<std::vector<std::string>>(
        app, [window = std::move(window)](AppCore& core, std::promise<std::vector<std::string>>& promise) {
            std::vector<std::string> entries;
            auto* state = backend_of(core).find_window(window);
            if (state != nullptr && state->menu_bar != nullptr) {
                auto collect = [&entries](GtkWidget*, const std::string& path) {
                    entries.push_back(path);
                    return false;
                };
                walk(state->menu_bar, "", collect);
            }
            promise.set_value(std::move(entries));
        });
}

std::future<bool> activate_menu_entry(const AppHandle& app, std::string window, std::string path) {
    return on_ui<bool>(app, [window = std::move(window), path = std::move(path)](AppCore& core,
                                                                                 std::promise<bool>& promise) {
        auto* state = backend_of(core).find_window(window);
        GtkWidget* found = nullptr;
        if (state != nullptr && state->menu_bar != nullptr) {
            auto match = [&](GtkWidget* item, const std::string& entry) {
                if (entry != path) return false;
                found = item;
                return true;
            };
            walk(state->menu_bar, "", match);
        }
        if (found != nullptr && GTK_IS_MENU_ITEM(found)) gtk_menu_item_activate(GTK_MENU_ITEM(found));
        promise.set_value(found != nullptr);
    });
}

std::future<bool> menu_bar_open(const AppHandle& app, std::string window) {
    return on_ui<bool>(app, [window = std::move(window)](AppCore& core, std::promise<bool>& promise) {
        auto* state = backend_of(core).find_window(window);
        promise.set_value(state != nullptr && state->menu_bar != nullptr &&
                          gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(state->menu_bar)) != nullptr);
    });
}

std::future<bool> close_window(const AppHandle& app, std::string window) {
    return on_ui<bool>(app, [window = std::move(window)](AppCore& core, std::promise<bool>& promise) {
        auto* state = backend_of(core).find_window(window);
        if (state == nullptr) {
            promise.set_value(false);
            return;
        }
        // Set first: closing the last window ends the loop inside this call.
        promise.set_value(true);
        gtk_window_close(state->window.get());
    });
}

std::future<unsigned long> x11_window(const AppHandle& app, std::string window) {
    return on_ui<unsigned long>(app, [window = std::move(window)](AppCore& core, std::promise<unsigned long>& promise) {
        auto* state = backend_of(core).find_window(window);
        GdkWindow* surface = state != nullptr ? gtk_widget_get_window(GTK_WIDGET(state->window.get())) : nullptr;
        promise.set_value(surface != nullptr && GDK_IS_X11_WINDOW(surface) ? GDK_WINDOW_XID(surface) : 0UL);
    });
}

}  // namespace kaldo::shell::testing
