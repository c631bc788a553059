// The shop's notifications (see notifications.h), over org.freedesktop.Notifications.
#include "webkitgtk/notifications.h"

#include <gio/gio.h>

#include <map>
#include <utility>
#include <vector>

namespace kaldo::shell::webkitgtk {
namespace {

constexpr const char* server_name = "org.freedesktop.Notifications";
constexpr const char* server_path = "/org/freedesktop/Notifications";
constexpr const char* default_action = "default";

}  // namespace

// The bus and what it shows, reached from the bus's callbacks only through weak
// references: nothing once the notifier is gone.
struct Notifier::State : std::enable_shared_from_this<State> {
    // One notification and the label of the page that showed it. The reference keeps the object
    // alive, so comparing pointers in on_page_closed stays valid.
    struct Page {
        std::string label;
        GObjectPtr<WebKitNotification> notification;
    };

    std::weak_ptr<Link> link;
    GObjectPtr<GCancellable> cancel{g_cancellable_new()};
    // Null until on_bus succeeds; show() sends at once when it is set and queues otherwise.
    GObjectPtr<GDBusConnection> bus;
    // Set by the first show() that finds no bus and not cleared, so the bus is requested once
    // however many notifications queue up.
    bool asked_for_bus = false;
    std::vector<guint> subscriptions;
    std::vector<Page> waiting;  // shown before the bus was there
    // Keyed by the id the desktop's server gave in its reply. An entry leaves when either side
    // closes the notification.
    std::map<guint32, Page> shown;

    void notify(Page page);
};

namespace {

using State = Notifier::State;
using StateRef = std::weak_ptr<State>;

// Travels with a Notify call, so that its reply can be tied to the notification it was for.
struct Sent {
    StateRef state;
    State::Page page;
};

// The page closed its notification, or went: the desktop's goes too.
void on_page_closed(WebKitNotification* notification, gpointer data) {
    auto state = static_cast<StateRef*>(data)->lock();
    if (!state || !state->bus) return;
    for (auto it = state->shown.begin(); it != state->shown.end(); ++it) {
        if (it->second.notification.get() != notification) continue;
        // No reply is awaited. If the server then signals the closing, on_server_signal finds no
        // entry for the id, and its erase does nothing.
        g_dbus_connection_call(state->bus.get(), server_name, server_path, server_name, "CloseNotification",
                               g_variant_new("(u)", it->first), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                               nullptr);
        // Erasing invalidates the iterator, so the loop must end here.
        state->shown.erase(it);
        return;
    }
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    // Taken over first, so that each return below frees it.
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    GErrorPtr error(raw);
    auto state = sent->state.lock();
    // Either the notifier is gone, or the call failed or was cancelled: there is no id to record.
    if (!state || !reply) return;
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    // A server may hand out an id again; the newer notification then takes the place of the old
    // entry.
    state->shown.insert_or_assign(id, std::move(sent->page));
}

void on_server_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                      GVariant* parameters, gpointer data) {
    auto state = static_cast<StateRef*>(data)->lock();
    if (!state) return;
    guint32 id = 0;
    // The type is checked first because g_variant_get requires a value that matches its format.
    // The "&s" borrows the text from `parameters`, so `action` must not be kept past this call.
    if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto found = state->shown.find(id);
        // Signals can concern other programs' notifications, so an id that is not in the map is
        // passed over.
        if (found == state->shown.end() || !g_str_equal(action, default_action)) return;
        // Held here: the page's click handler may close it, which forgets it.
        const State::Page page{found->second.label, GObjectPtr<WebKitNotification>(WEBKIT_NOTIFICATION(
                                                        g_object_ref(found->second.notification.get())))};
        // The window comes forward before the page hears of the click, so that what its handler
        // does is seen.
        if (auto* backend = WebBackend::of(state->link)) backend->present_window(page.label);
        webkit_notification_clicked(page.notification.get());
    } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // The reason has no bearing here: the entry goes whatever closed it, and an unknown id
        // changes nothing.
        state->shown.erase(id);
    }
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StateRef> ref(static_cast<StateRef*>(data));
    GError* raw = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    auto state = ref->lock();
    if (!state) return;
    // Moved out before the bus is checked, so the queued notifications are released when there is
    // none.
    auto waiting = std::move(state->waiting);
    // Without a session bus the desktop cannot be told: the notifications go nowhere.
    if (!bus) return;
    state->bus = std::move(bus);
    // Each subscription gets its own weak reference, which GLib frees through the given function
    // when the subscription ends.
    for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
        state->subscriptions.push_back(g_dbus_connection_signal_subscribe(
            state->bus.get(), nullptr, server_name, signal, server_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            on_server_signal, new StateRef(state), [](gpointer owned) { delete static_cast<StateRef*>(owned); }));
    }
    // Sent only now that the bus is stored, which notify() needs, and the signals are subscribed,
    // so that an early click is not missed.
    for (auto& page : waiting) state->notify(std::move(page));
}

}  // namespace

// Sends one notification; needs `bus` to be set. The answer arrives later in on_notified, which
// files the page under its id.
void State::notify(Page page) {
    auto* notification = page.notification.get();
    const gchar* title = webkit_notification_get_title(notification);
    const gchar* body = webkit_notification_get_body(notification);
    const gchar* name = g_get_application_name();
    const gchar* program = g_get_prgname();
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The list alternates keys and labels: "default" is the key that comes back in ActionInvoked,
    // "Afficher" the text for the user.
    g_variant_builder_add(&actions, "s", default_action);
    g_variant_builder_add(&actions, "s", "Afficher");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (program != nullptr) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(program));
    // Building the tuple copies the texts and consumes both builders, so nothing here needs
    // clearing and `page` can be moved afterwards. Missing texts become empty, as the "s" format
    // does not take null.
    auto* parameters =
        g_variant_new("(susssasa{sv}i)", name != nullptr ? name : "", 0U, program != nullptr ? program : "",
                      title != nullptr ? title : "", body != nullptr ? body : "", &actions, &hints, -1);
    // The call takes over the floating `parameters`. Asking for a "(u)" reply turns any other
    // shape into an error, so on_notified can unpack what it gets.
    g_dbus_connection_call(bus.get(), server_name, server_path, server_name, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(), on_notified,
                           new Sent{weak_from_this(), std::move(page)});
}

Notifier::Notifier(std::weak_ptr<Link> link) : state_(std::make_shared<State>()) { state_->link = std::move(link); }

Notifier::~Notifier() {
    // Pending calls end early with an error. Their callbacks still run, free their data and find
    // the state expired.
    g_cancellable_cancel(state_->cancel.get());
    if (state_->bus) {
        // The session bus connection is shared by the process and may outlive the notifier, so its
        // subscriptions must be removed one by one.
        for (const guint subscription : state_->subscriptions) {
            g_dbus_connection_signal_unsubscribe(state_->bus.get(), subscription);
        }
    }
}

void Notifier::show(const std::string& label, WebKitNotification* notification) {
    // The handler's data is a weak reference: harmless once the notifier is gone.
    connect_with(notification, "closed", G_CALLBACK(on_page_closed), StateRef(state_));
    // A reference of its own, as the notification may wait for the bus long after the signal that
    // brought it has returned.
    State::Page page{label, GObjectPtr<WebKitNotification>(WEBKIT_NOTIFICATION(g_object_ref(notification)))};
    if (state_->bus) {
        state_->notify(std::move(page));
        return;
    }
    state_->waiting.push_back(std::move(page));
    if (std::exchange(state_->asked_for_bus, true)) return;
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancel.get(), on_bus, new StateRef(state_));
}

namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    // Every other permission keeps the engine's default.
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    // The answer is asked for by label each time. A view that is no longer the backend's is
    // refused.
    if (webview != nullptr && backend->events->notifications_allowed(webview->label)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// TRUE on each path keeps the engine from showing a notification of its own, also when this one is
// refused.
gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer data) {
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    // Asked again: the page shown may have changed since the permission was given.
    if (webview == nullptr || !backend->events->notifications_allowed(webview->label)) return TRUE;
    // Made on the first allowed notification, so a run without any does not ask for the session
    // bus here. Later ones, from whichever view, share it.
    if (!backend->notifier) backend->notifier = std::make_unique<Notifier>(backend->link());
    backend->notifier->show(webview->label, notification);
    return TRUE;
}

}  // namespace

void watch_notifications(WebBackend& backend, WebviewWidgets& webview) {
    backend.connect_view(webview, {{"permission-request", G_CALLBACK(on_permission_request)},
                                   {"show-notification", G_CALLBACK(on_show_notification)}});
}

}  // namespace kaldo::shell::webkitgtk
