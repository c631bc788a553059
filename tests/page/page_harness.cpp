// WebKitGTK harness for the shop selection page: serves the configured page from a
// private scheme, injects the stand-in interface, and feeds real input through X.
#include "page_harness.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace kaldo::pagetest {
namespace {

// Bounds more than page loads: mapping, focus, resizing and the wait for a held request use it
// too. A satisfied condition ends the wait at once, so the full ten seconds pass only on the way
// to an error.
constexpr guint load_guard_ms = 10000;
constexpr guint call_guard_ms = 10000;

// Hang guard: iterates the main context until done() holds or guard_ms pass.
template <class Done>
bool spin_until(Done done, guint guard_ms) {
    // The timeout source sits in the default context that the loop below iterates, so the callback
    // runs on this same thread and a plain bool is enough.
    bool expired = false;
    const guint source = g_timeout_add(
        guard_ms,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            // Returning this destroys the source and makes its id stale. That is why the removal
            // after the loop is done only when the timeout has not fired.
            return G_SOURCE_REMOVE;
        },
        &expired);
    // done() is tested before the first iteration, so a condition that already holds dispatches
    // nothing. The iteration may block, and the timeout source guarantees that it wakes up at the
    // latest when the guard expires.
    while (!done() && !expired) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!expired) {
        g_source_remove(source);
    }
    // Asks again instead of returning !expired: a condition that came true in the same iteration
    // as the timeout counts as met. The predicate therefore runs several times and has to be free
    // of side effects.
    return done();
}

void drain_events() {
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

// A JSON string is also a JavaScript string literal, so the result can be pasted into a script:
// #connect-btn becomes "#connect-btn" with its quotes, and quotes or backslashes inside are
// escaped. The text has to be valid UTF-8, since dump() throws otherwise.
std::string quote_js(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

constexpr std::string_view shop_html =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Boutique</title></head>"
    "<body><p id=\"shop\">Boutique</p></body></html>";

// Serves the harness's scheme for every view of the one web context. Requests are
// answered on the main thread, where WebKit delivers them.
struct SchemeServer {
    // Filled by page_context() before the scheme is registered, so no request can meet it empty
    // because of timing.
    std::string page;
    std::vector<std::string> log;
    // At most one unanswered request, kept alive by its own reference. It is emptied by
    // drop_held() or by PageView::release_held_navigation().
    GObjectPtr<WebKitURISchemeRequest> held;

    static void finish(WebKitURISchemeRequest* request, std::string_view body) {
        // The stream gets its own copy of the bytes and frees it with g_free, so body need not
        // outlive this call while WebKit is still reading.
        auto* stream = g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()),
                                                           static_cast<gssize>(body.size()), g_free);
        // No charset in the response: the page's own declaration has to carry it.
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()),
                                         "text/html");
        g_object_unref(stream);
    }

    void serve(WebKitURISchemeRequest* request) {
        // Logged before routing, so refused requests appear as well. The log keeps the whole URI,
        // while the routing below looks at the path without its query:
        // /held/maboutique?depuis=selection is routed as /held/maboutique.
        log.emplace_back(webkit_uri_scheme_request_get_uri(request));
        const std::string_view path = webkit_uri_scheme_request_get_path(request);
        if (path == "/index.html") {
            finish(request, page);
        } else if (path.starts_with("/shop/")) {
            finish(request, shop_html);
        } else if (path.starts_with("/held/") && !held) {
            // Returning without an answer leaves the navigation pending. The added reference keeps
            // the request usable after this handler. While one is held, a second /held/ request
            // falls through to the "no such page" error.
            held.reset(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
        } else {
            GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s",
                                        webkit_uri_scheme_request_get_uri(request));
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        }
    }

    // Ends a pending request with an error, so that WebKit is not left waiting for an answer and
    // the slot is free for the next case. Does nothing when no request is held.
    void drop_held() {
        if (!held) {
            return;
        }
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "test over");
        webkit_uri_scheme_request_finish_error(held.get(), error);
        g_error_free(error);
        held.reset();
    }
};

SchemeServer& scheme_server() {
    static SchemeServer server;
    return server;
}

// One context for the whole run: the scheme can be registered only once per context.
std::expected<WebKitWebContext*, std::string> page_context() {
    static WebKitWebContext* context = nullptr;
    static std::string failure;
    // Tried once per process: a failure to read the page is remembered and returned on later
    // calls, without reading the file again. The context is not released here and stays until the
    // process ends.
    if (context == nullptr && failure.empty()) {
        auto page = read_file(KALDO_PAGE_FILE);
        if (!page) {
            failure = page.error();
            return std::unexpected(failure);
        }
        scheme_server().page = std::move(*page);
        // Ephemeral, so nothing a page stores is written to disk or carried into a later run.
        context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(
            context, std::string(page_scheme).c_str(),
            [](WebKitURISchemeRequest* request, gpointer) { scheme_server().serve(request); },
            nullptr, nullptr);
    }
    if (context == nullptr) {
        return std::unexpected(failure);
    }
    return context;
}

std::expected<std::string, std::string> mock_source() {
    // The static keeps the outcome of the first read, success or error, for later cases.
    static std::expected<std::string, std::string> source = read_file(KALDO_PAGE_MOCK_SCRIPT);
    return source;
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk, which the comparison of source and
    // configured page relies on. An empty file gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Snapshot::Snapshot(CairoSurface surface) : surface_(std::move(surface)) {}

int Snapshot::width() const { return cairo_image_surface_get_width(surface_.get()); }
int Snapshot::height() const { return cairo_image_surface_get_height(surface_.get()); }

Rgb Snapshot::pixel(int x, int y) const {
    // Cairo asks for a flush before the data is read directly. In ARGB32 each pixel is a
    // native-endian 32-bit word, so copying the word and shifting gives the channels on any byte
    // order. With a stride of 3200 bytes, pixel (4, 4) starts at 4 * 3200 + 4 * 4 = 12816. x and y
    // must lie inside width() and height().
    cairo_surface_flush(surface_.get());
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    std::uint32_t argb = 0;
    std::memcpy(&argb, data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4, sizeof argb);
    return Rgb{static_cast<std::uint8_t>((argb >> 16) & 0xff),
               static_cast<std::uint8_t>((argb >> 8) & 0xff), static_cast<std::uint8_t>(argb & 0xff)};
}

std::expected<void, std::string> Snapshot::save_png(const std::string& path) const {
    const cairo_status_t status = cairo_surface_write_to_png(surface_.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        return std::unexpected("cannot write " + path + ": " + cairo_status_to_string(status));
    }
    return {};
}

PageView::PageView() {
    content_ = webkit_user_content_manager_new();
    // A constructor cannot return an error, so a failed context goes in as null here and open()
    // reports the failure. Context and content manager are given at construction because WebKit
    // accepts them only then.
    auto context = page_context();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                         context ? *context : nullptr, "user-content-manager",
                                         content_, nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "KALDO page test");
    gtk_window_set_default_size(GTK_WINDOW(window_), default_width, default_height);
    // The container takes over the view's floating reference. view_ is thus a borrowed pointer
    // that stays valid until window_ is destroyed, while content_ keeps a reference of its own.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // Counts finished loads instead of setting a flag, so that a waiter can tell the load it
    // started from an earlier one.
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             static_cast<PageView*>(self)->loads_finished_ += 1;
                         }
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                    gpointer self) -> gboolean {
                         static_cast<PageView*>(self)->load_error_ =
                             std::string(uri) + ": " + error->message;
                         // FALSE leaves the default handling in place. WebKit reports the load as
                         // finished after a failure too, so wait_for_load() wakes through the
                         // counter and then finds this text.
                         return FALSE;
                     }),
                     this);
    // A page that opens a dialog would otherwise block its web process until someone
    // answers it; record the dialog and answer at once.
    g_signal_connect(view_, "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
                         static_cast<PageView*>(self)->dialogs_.emplace_back(
                             webkit_script_dialog_get_message(dialog));
                         // TRUE tells WebKit that the dialog is dealt with, so none is shown.
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         // Nothing in this class clears the flag again: from then on, waits for
                         // loads, scripts and snapshots end at once instead of running into their
                         // guard.
                         static_cast<PageView*>(self)->web_process_gone_ = true;
                     }),
                     this);
}

PageView::~PageView() {
    // The order matters: the held request is answered while its view still exists, then the
    // handlers carrying this are disconnected, and only then does the window take the view down.
    // Otherwise a late signal could reach a half-destroyed object.
    scheme_server().drop_held();
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    g_object_unref(content_);
    // Let WebKit finish tearing the view down before the next case builds its own.
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

std::expected<void, std::string> PageView::wait_for_load(unsigned finished_before) {
    load_error_.clear();
    // finished_before has to be read before the load starts. With 3 finished loads beforehand, the
    // wait ends when the counter reaches 4.
    const bool loaded = spin_until(
        [&] { return loads_finished_ > finished_before || web_process_gone_; }, load_guard_ms);
    // Tested first because the end of the web process also satisfies the wait above and would
    // otherwise pass for a finished load.
    if (web_process_gone_) {
        return std::unexpected("the web process ended");
    }
    if (!loaded) {
        return std::unexpected("the page did not finish loading");
    }
    if (!load_error_.empty()) {
        return std::unexpected("load failed: " + load_error_);
    }
    return {};
}

std::expected<void, std::string> PageView::open(const nlohmann::json& mock, ColorScheme scheme) {
    // WebKit follows GtkSettings as they change; a fixed theme name keeps the machine's
    // own settings from choosing the scheme.
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita",
                 "gtk-application-prefer-dark-theme", scheme == ColorScheme::dark ? TRUE : FALSE,
                 nullptr);
    // Answers a navigation that the previous case may have left pending, so that this case starts
    // with an empty slot.
    scheme_server().drop_held();

    auto context = page_context();
    if (!context) {
        return std::unexpected(context.error());
    }
    auto source = mock_source();
    if (!source) {
        return std::unexpected(source.error());
    }
    // The script file holds a function expression, which is called at once with the configuration
    // as its argument. For {"bridge":"missing"} the result is "(<source>)({"bridge":"missing"});".
    const std::string script = "(" + *source + ")(" + mock.dump() + ");";
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_remove_all_scripts(content_);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);

    // Done by the first open(); later cases find the window mapped and focused. Key events from
    // XTest go to the window with the X focus, so a page loaded before that would miss them.
    if (!gtk_widget_get_visible(window_)) {
        gtk_widget_show_all(window_);
        if (!spin_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }, load_guard_ms)) {
            return std::unexpected("the window was never mapped");
        }
        // No window manager: give the window the X input focus ourselves.
        gdk_window_focus(gtk_widget_get_window(window_), GDK_CURRENT_TIME);
        // The X focus selects the window and the GTK focus selects the widget within it; keys need
        // both to reach the page. The active state arrives as an event, so it is waited for.
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        if (!spin_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; },
                        load_guard_ms)) {
            return std::unexpected("the window never got the keyboard focus");
        }
    }

    if (auto sized = resize(default_width, default_height); !sized) {
        return sized;
    }
    // Cleared after the old request was dropped and before the new load, so that the log begins
    // with the request for the page itself.
    scheme_server().log.clear();
    dialogs_.clear();
    const unsigned before = loads_finished_;
    webkit_web_view_load_uri(view_, std::string(page_uri).c_str());
    return wait_for_load(before);
}

std::expected<void, std::string> PageView::resize(int width, int height) {
    GtkWidget* view = GTK_WIDGET(view_);
    // Measures the view, not the window, because the view's size is what the page sees. The first
    // open() also passes here when the window was mapped at the default size.
    if (gtk_widget_get_allocated_width(view) == width &&
        gtk_widget_get_allocated_height(view) == height) {
        return {};
    }
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    if (!spin_until(
            [&] {
                return gtk_widget_get_allocated_width(view) == width &&
                       gtk_widget_get_allocated_height(view) == height;
            },
            load_guard_ms)) {
        return std::unexpected("the window did not take the size " + std::to_string(width) + "x" +
                               std::to_string(height));
    }
    return {};
}

std::expected<nlohmann::json, std::string> PageView::js(std::string_view body) {
    struct Call {
        bool done = false;
        std::string json;
        std::string error;
    };
    // Shared between this function and the callback. If the guard expires first, this function
    // returns and the callback may still come later, writing into a Call that its own shared_ptr
    // keeps alive.
    auto call = std::make_shared<Call>();
    // The inner function confines the body's return, so the outer code can still turn the result
    // into JSON: "return 1 + 1;" gives "2" and a body without return gives "null". The line breaks
    // around the body keep a trailing // comment from swallowing the closing brace.
    const std::string wrapped = "const result = await (async () => {\n" + std::string(body) +
                                "\n})();\nreturn JSON.stringify(result === undefined ? null : result);";
    webkit_web_view_call_async_javascript_function(
        view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap-allocated shared_ptr passed as user data, so it is freed on each
            // path through the callback.
            std::unique_ptr<std::shared_ptr<Call>> holder(static_cast<std::shared_ptr<Call>*>(data));
            Call& done = **holder;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                done.error = error != nullptr ? error->message : "unknown JavaScript failure";
                g_clear_error(&error);
            } else {
                if (jsc_value_is_string(value)) {
                    char* text = jsc_value_to_string(value);
                    done.json = text;
                    g_free(text);
                } else {
                    // Reached when JSON.stringify itself yields undefined, as it does for a
                    // function.
                    done.error = "the script's result is not JSON";
                }
                g_object_unref(value);
            }
            done.done = true;
        },
        new std::shared_ptr<Call>(call));
    if (!spin_until([&] { return call->done || web_process_gone_; }, call_guard_ms)) {
        return std::unexpected("no answer from the page to: " + std::string(body));
    }
    // An answer that did arrive is used even if the web process ended afterwards.
    if (!call->done) {
        return std::unexpected("the web process ended");
    }
    if (!call->error.empty()) {
        return std::unexpected("JavaScript failed: " + call->error + "\nin: " + std::string(body));
    }
    // Parses without exceptions; bad input comes back as a discarded value and becomes an error
    // like the others.
    auto parsed = nlohmann::json::parse(call->json, nullptr, false);
    if (parsed.is_discarded()) {
        return std::unexpected("unreadable JSON from the page: " + call->json);
    }
    return parsed;
}

// Polls inside the page every 5 ms for up to 5 seconds, starting at once. The condition must not
// throw once polling has begun: the promise would then stay unsettled until the harness's guard.
std::expected<void, std::string> PageView::wait_for(std::string_view condition) {
    // The page gives up on its own well before the harness's guard, so that a false
    // condition reads as such rather than as a dead page.
    auto met = js(
        "const deadline = Date.now() + 5000;\n"
        "return await new Promise((resolve) => {\n"
        "  const check = () => {\n"
        "    if (" +
        std::string(condition) +
        ") { resolve(true); return; }\n"
        "    if (Date.now() > deadline) { resolve(false); return; }\n"
        "    setTimeout(check, 5);\n"
        "  };\n"
        "  check();\n"
        "});");
    if (!met) {
        return std::unexpected(met.error());
    }
    if (*met != true) {
        return std::unexpected("never became true: " + std::string(condition));
    }
    return {};
}

std::expected<void, std::string> PageView::press_key(guint keyval) {
    // XTest input reaches the window the way a keyboard's does: through the X server
    // to the window holding the input focus, then GTK's XInput2 handling.
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window_));
    // No modifier is pressed with the key, so keyval has to be one that the keyboard map gives
    // without Shift. Zero means that no key carries it.
    const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(keyval));
    if (code == 0) {
        return std::unexpected("no key for " + std::string(gdk_keyval_name(keyval)));
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    // Waits until the X server has processed the requests; False keeps the resulting events queued
    // for GDK. After the drain the page may still be handling the key in its own process, so
    // callers wait for the effect.
    XSync(display, False);
    drain_events();
    return {};
}

std::expected<void, std::string> PageView::type_text(std::string_view ascii) {
    for (const char c : ascii) {
        // Each byte counts as one character, hence ASCII only. On a failure the characters before
        // it have already been typed.
        auto pressed = press_key(gdk_unicode_to_keyval(static_cast<guint32>(c)));
        if (!pressed) {
            return pressed;
        }
    }
    return {};
}

std::expected<void, std::string> PageView::click(std::string_view selector) {
    // The centre is in viewport coordinates: a box with left 222 and width 356 gives x = 400. A
    // selector without a match makes the script throw, which comes back as a JavaScript error.
    auto centre = js("const box = document.querySelector(" + quote_js(selector) +
                     ").getBoundingClientRect();\n"
                     "return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];");
    if (!centre) {
        return std::unexpected(centre.error());
    }
    gint origin_x = 0;
    gint origin_y = 0;
    // Turns viewport coordinates into root window coordinates. The sum needs one CSS pixel to be
    // one X pixel, as at zoom and scale 1.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view_)), &origin_x, &origin_y);
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window_));
    // The pointer moves first because a button event carries no position of its own. Screen -1
    // means the one the pointer is on.
    XTestFakeMotionEvent(display, -1, origin_x + (*centre)[0].get<int>(),
                         origin_y + (*centre)[1].get<int>(), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    drain_events();
    return {};
}

std::expected<Snapshot, std::string> PageView::snapshot() {
    struct Shot {
        bool done = false;
        CairoSurface surface;
        std::string error;
    };
    // Same ownership scheme as in js(): a callback that comes after the guard still has a valid
    // Shot to write to.
    auto shot = std::make_shared<Shot>();
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Shot>> holder(static_cast<std::shared_ptr<Shot>*>(data));
            Shot& done = **holder;
            GError* error = nullptr;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (surface == nullptr) {
                done.error = error != nullptr ? error->message : "no snapshot";
                g_clear_error(&error);
            } else {
                // Copy into a plain image surface so that pixels can be read directly.
                const int width = cairo_image_surface_get_width(surface);
                const int height = cairo_image_surface_get_height(surface);
                cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
                cairo_t* cr = cairo_create(image);
                cairo_set_source_surface(cr, surface, 0, 0);
                cairo_paint(cr);
                cairo_destroy(cr);
                // WebKit's surface belongs to the callback and is released once painted over; the
                // copy passes to the Shot and from there to the Snapshot.
                cairo_surface_destroy(surface);
                done.surface.reset(image);
            }
            done.done = true;
        },
        new std::shared_ptr<Shot>(shot));
    if (!spin_until([&] { return shot->done || web_process_gone_; }, call_guard_ms)) {
        return std::unexpected("no snapshot from the view");
    }
    if (!shot->surface) {
        return std::unexpected("snapshot failed: " + shot->error);
    }
    return Snapshot(std::move(shot->surface));
}

std::vector<std::string> PageView::requests() const { return scheme_server().log; }

std::expected<void, std::string> PageView::wait_for_held_navigation() {
    if (!spin_until([] { return scheme_server().held != nullptr; }, load_guard_ms)) {
        return std::unexpected("the page never asked for the held address");
    }
    return {};
}

std::expected<void, std::string> PageView::release_held_navigation() {
    auto& server = scheme_server();
    if (!server.held) {
        return std::unexpected("no held navigation to release");
    }
    // Read before the answer is given, so that a quick finish is not missed.
    const unsigned before = loads_finished_;
    // Moving empties the slot, so a later /held/ request can be held again, while the local owner
    // keeps the request alive until this function returns.
    GObjectPtr<WebKitURISchemeRequest> request = std::move(server.held);
    SchemeServer::finish(request.get(), shop_html);
    return wait_for_load(before);
}

std::vector<std::string> PageView::dialogs() const { return dialogs_; }

std::string PageView::uri() const {
    // WebKit gives null before anything was loaded, which reads as an empty string here.
    const char* current = webkit_web_view_get_uri(view_);
    return current != nullptr ? current : "";
}

}  // namespace kaldo::pagetest
