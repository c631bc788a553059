#include "webkitgtk/dialogs.h"

#include <optional>
#include <string>

#include "glib/downloads.h"
#include "webkitgtk/webkitgtk.h"

namespace kaldo::shell::webkitgtk {
namespace {

using Clock = glib::DialogLimits::Clock;

// The limits' name for the page the view shows: the view's address is already the next
// page's while a navigation is under way, and the page shown still asks meanwhile.
std::string page_key(const WebviewWidgets& webview) { return webview.label + " " + webview.shown_page; }

// A refused dialog answers at once, as if dismissed: confirm() gives false, prompt() null.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    if (backend == nullptr) return FALSE;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_PROMPT: break;
    default: return FALSE;  // leaving the page: the engine's own question
    }
    if (webview != nullptr && backend->script_dialogs.page_asks(page_key(*webview), Clock::now())) {
        return FALSE;  // the engine's own dialog
    }
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    }
    return TRUE;
}

// What the limits are told when the dialog closes.
struct PrintClosing {
    std::weak_ptr<Link> link;
    std::optional<std::string> page;
};

void print_closed(const PrintClosing& closing) {
    if (auto* backend = WebBackend::of(closing.link)) backend->prints.closed(closing.page, Clock::now());
}

#if KALDO_WEBKITGTK_6
// In 6.0 the dialog may still be open when run_dialog returns: a window of the
// application made transient for the page's window.
GtkWindow* open_dialog_of(GtkWindow* parent) {
    if (parent == nullptr) return nullptr;
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        GObjectPtr<GtkWindow> window(GTK_WINDOW(g_list_model_get_item(windows, i)));
        if (gtk_window_get_transient_for(window.get()) == parent && gtk_widget_get_visible(GTK_WIDGET(window.get()))) {
            return window.get();
        }
    }
    return nullptr;
}

void on_print_dialog_hidden(GtkWidget* dialog, gpointer data) {
    auto* closing = static_cast<PrintClosing*>(data);
    g_signal_handlers_disconnect_by_data(dialog, data);
    print_closed(*closing);
    delete closing;
}
#endif

// Runs the print dialog for the operation (the engine prints when the user says so), with
// the printer and options last chosen, and printing to a file aimed at a new file in the
// download folder.
void run_print_dialog(WebBackend& backend, WebviewWidgets& webview, WebKitPrintOperation* operation,
                      const std::optional<std::string>& page) {
    auto link = backend.link();
    GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_object_ref(webview.view.get())));
    GObjectPtr<GtkPrintSettings> settings(backend.print_settings ? gtk_print_settings_copy(backend.print_settings.get())
                                                                 : gtk_print_settings_new());
    const char* title = webkit_web_view_get_title(view.get());
    const auto file = print_file_uri(download_folder(), title != nullptr ? title : "");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, file.empty() ? nullptr : file.c_str());
    webkit_print_operation_set_print_settings(operation, settings.get());
    auto* parent = compat::toplevel_of(GTK_WIDGET(view.get()));
    // The dialog runs its own loop: the backend may be gone when it returns.
    const auto response = webkit_print_operation_run_dialog(operation, parent);
    auto* alive = WebBackend::of(link);
    if (alive == nullptr) return;
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
        alive->print_settings.reset(gtk_print_settings_copy(webkit_print_operation_get_print_settings(operation)));
        // The next print gets a new file of its own.
        gtk_print_settings_set(alive->print_settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, nullptr);
    }
#if KALDO_WEBKITGTK_6
    if (auto* dialog = open_dialog_of(parent)) {
        auto* closing = new PrintClosing{link, page};
        g_signal_connect(dialog, "hide", G_CALLBACK(on_print_dialog_hidden), closing);
        return;
    }
#endif
    print_closed(PrintClosing{link, page});
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    if (backend == nullptr) return FALSE;
    // A refused print returns at once: print() does not wait for anything.
    if (webview == nullptr) return TRUE;
    const auto page = page_key(*webview);
    if (backend->prints.page_asks(page, Clock::now())) run_print_dialog(*backend, *webview, operation, page);
    return TRUE;
}

}  // namespace

void attach_dialogs(WebBackend& backend, WebviewWidgets& webview) {
    backend.connect_view(webview, {{"script-dialog", G_CALLBACK(on_script_dialog)},
                                   {"print", G_CALLBACK(on_print)}});
}

void dialogs_page_committed(WebviewWidgets& webview) {
    const char* uri = webkit_web_view_get_uri(webview.view.get());
    webview.shown_page = page_of(uri != nullptr ? uri : "");
}

void print_page(WebBackend& backend, std::string_view label) {
    auto* webview = backend.find_webview(label);
    if (webview == nullptr || !backend.prints.user_asks()) return;
    GObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(webview->view.get()));
    run_print_dialog(backend, *webview, operation.get(), std::nullopt);
}

void close_page_dialogs(WebviewWidgets& webview) { compat::remove_page_dialogs(GTK_WIDGET(webview.view.get())); }

}  // namespace kaldo::shell::webkitgtk
