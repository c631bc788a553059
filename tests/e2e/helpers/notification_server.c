/* A logging stand-in for the desktop's notification server, for the end-to-end flows: it
 * owns org.freedesktop.Notifications on the session bus it is given
 * (DBUS_SESSION_BUS_ADDRESS) and writes one JSON line per event to LOG:
 *   {"event": "ready"}                                  once the name is owned
 *   {"event": "notify", "id", "app", "summary", "body", "actions"}
 *   {"event": "close", "id"}                            CloseNotification from a client
 *   {"event": "clicked", "id"}                          after SIGUSR1: the last notification
 *                                                       is clicked (ActionInvoked "default")
 * usage: kaldo-e2e-notifications LOG */
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>

/* GDBus checks a call against this XML before on_call sees it: an unlisted method or arguments of
   other types never arrive. The format strings in on_call must therefore change together with
   these types. */
static const char* const introspection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

/* Set in main before the loop starts and then used by the callbacks, which all run on that loop,
   so no lock is needed. */
static FILE* log_file;
static GDBusConnection* bus;
/* 0 means that no notification has come yet; on_click then does nothing. */
static guint32 last_id;

static void put_string(GString* out, const char* text) {
    g_string_append_c(out, '"');
    for (const unsigned char* c = (const unsigned char*)text; *c != 0; ++c) {
        if (*c == '"' || *c == '\\') {
            g_string_append_printf(out, "\\%c", *c);
        } else if (*c < 0x20) {
            g_string_append_printf(out, "\\u%04x", *c);
        } else {
            g_string_append_c(out, (char)*c);
        }
    }
    g_string_append_c(out, '"');
}

/* Takes ownership of the line and frees it. The flush lets a flow that follows the log see each
   event at once. */
static void write_line(GString* line) {
    fprintf(log_file, "%s\n", line->str);
    fflush(log_file);
    g_string_free(line, TRUE);
}

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    (void)connection, (void)sender, (void)path, (void)interface, (void)data;
    if (g_str_equal(method, "Notify")) {
        const gchar *app = NULL, *icon = NULL, *summary = NULL, *body = NULL;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter* actions = NULL;
        GVariant* hints = NULL;
        /* The "&s" strings point into `parameters` and are not freed. The iterator and the hints
           are the caller's own and are released below. The icon and the timeout are read only to
           match the signature. */
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        /* A replacement keeps the id it names: replacing 1 answers 1 and makes 1 the target of the
           next click. */
        last_id = replaces != 0 ? replaces : last_id + 1;
        GString* line = g_string_new("{\"event\": \"notify\", \"id\": ");
        g_string_append_printf(line, "%u, \"app\": ", last_id);
        put_string(line, app);
        g_string_append(line, ", \"summary\": ");
        put_string(line, summary);
        g_string_append(line, ", \"body\": ");
        put_string(line, body);
        g_string_append(line, ", \"actions\": [");
        const gchar* action = NULL;
        gboolean first = TRUE;
        while (g_variant_iter_next(actions, "&s", &action)) {
            if (!first) g_string_append(line, ", ");
            put_string(line, action);
            first = FALSE;
        }
        g_string_append(line, "]}");
        g_variant_iter_free(actions);
        g_variant_unref(hints);
        /* Logged before the reply, so once a client has its id the line can already be read. */
        write_line(line);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", last_id));
    } else if (g_str_equal(method, "CloseNotification")) {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        GString* line = g_string_new(NULL);
        g_string_printf(line, "{\"event\": \"close\", \"id\": %u}", id);
        write_line(line);
        /* Sent for whatever id the client gave, without comparing it with last_id. The NULL
           destination makes it a broadcast to whoever subscribed. */
        g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "NotificationClosed", g_variant_new("(uu)", id, 3U), NULL);
        g_dbus_method_invocation_return_value(invocation, NULL);
    } else if (g_str_equal(method, "GetCapabilities")) {
        /* Clients may ask for this list first and leave out their actions when "actions" is
           missing from it. The "^as" format needs the closing NULL. */
        const gchar* capabilities[] = {"actions", "body", NULL};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
        /* Only GetServerInformation is left here. A method added to the XML needs its own branch,
           or it would get this four-string answer. */
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "log", "kaldo-tests", "1", "1.2"));
    }
}

/* GLib runs this from the main loop, not inside the signal handler, so it may allocate memory,
   write the log and use the bus. G_SOURCE_CONTINUE keeps it installed for the next SIGUSR1. */
static gboolean on_click(gpointer data) {
    (void)data;
    if (last_id == 0) return G_SOURCE_CONTINUE;
    GString* line = g_string_new(NULL);
    g_string_printf(line, "{\"event\": \"clicked\", \"id\": %u}", last_id);
    /* Logged before the signal goes out, so that whatever the client does in answer, such as
       closing the notification, comes later in the log. */
    write_line(line);
    g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", last_id, "default"), NULL);
    return G_SOURCE_CONTINUE;
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)name, (void)data;
    GString* line = g_string_new("{\"event\": \"ready\"}");
    write_line(line);
}

/* GLib also calls this when the name could not be obtained in the first place, not only when it is
   lost later. `data` is the loop from main; quitting it ends the process. */
static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
    (void)connection, (void)name;
    fprintf(stderr, "the notification server's name is taken or the bus is gone\n");
    g_main_loop_quit(data);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    /* Append mode keeps the lines that the file already holds. */
    log_file = fopen(argv[1], "a");
    if (log_file == NULL) return 1;
    GError* error = NULL;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (bus == NULL) {
        fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
    static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
    /* Registered before the name is asked for, so a client that sees the name appear finds the
       object behind it. */
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, NULL, NULL,
                                      NULL);
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    /* Returns before the name is owned: the outcome reaches on_name or on_name_lost once the loop
       runs. */
    g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_name,
                                 on_name_lost, loop, NULL);
    g_unix_signal_add(SIGUSR1, on_click, NULL);
    g_main_loop_run(loop);
    /* Only on_name_lost ends the loop, so getting here is a failure. */
    return 1;
}
