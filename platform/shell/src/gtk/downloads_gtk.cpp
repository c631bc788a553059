// The engine's downloads handed to the GLib layer's rules (glib/downloads.h), the presses
// in each page that let a download through, and the notice above each window's page.
#include <optional>

#include "glib/downloads.h"
#include "gtk/backend_gtk.h"

namespace kaldo::shell::gtk {
namespace {

// The notice's own colours, one per kind: light enough for its text, and none a page of
// the shop's shares, so that it is told apart from the page.
constexpr const char* notice_style =
    ".kaldo-notice { background-color: #DBEAFE; color: #0F172A; padding: 4px 8px; }\n"
    ".kaldo-notice.failed { background-color: #FEE2E2; }\n"
    ".kaldo-notice.question { background-color: #FEF3C7; }\n";

class WebKitDownloadRef final : public EngineDownload {
public:
    explicit WebKitDownloadRef(WebKitDownload* download) : download_(WEBKIT_DOWNLOAD(g_object_ref(download))) {}
    ~WebKitDownloadRef() override {
        for (const gulong handler : handlers) {
            if (g_signal_handler_is_connected(download_.get(), handler)) g_signal_handler_disconnect(download_.get(), handler);
        }
    }

    // WebKitGTK 4.1 takes the destination as a URI.
    void write_to(const std::string& path) override {
        GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        if (uri) {
            webkit_download_set_destination(download_.get(), uri.get());
        } else {
            webkit_download_cancel(download_.get());
        }
    }
    void cancel() override { webkit_download_cancel(download_.get()); }

    std::vector<gulong> handlers;

private:
    GObjectPtr<WebKitDownload> download_;
};

GtkBackend* backend_of(gpointer data) { return GtkBackend::of(*static_cast<std::weak_ptr<Link>*>(data)); }

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    if (auto* backend = backend_of(data)) {
        backend->downloads->destination_asked(download, suggested != nullptr ? suggested : "");
    } else {
        webkit_download_cancel(download);
    }
    // The destination is set now or later, or the download cancelled: never the engine's own.
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer data) {
    if (auto* backend = backend_of(data)) backend->downloads->failed(download);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    if (auto* backend = backend_of(data)) backend->downloads->finished(download);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* backend = backend_of(data);
    if (backend == nullptr) {
        webkit_download_cancel(download);
        return;
    }
    auto* webview = backend->find_webview(webkit_download_get_web_view(download));
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    auto engine = std::make_unique<WebKitDownloadRef>(download);
    for (const auto& [signal, callback] : {std::pair{"decide-destination", G_CALLBACK(on_decide_destination)},
                                           std::pair{"failed", G_CALLBACK(on_download_failed)},
                                           std::pair{"finished", G_CALLBACK(on_download_finished)}}) {
        engine->handlers.push_back(connect_with(download, signal, callback, backend->link()));
    }
    backend->downloads->started(download, webview != nullptr ? webview->label : std::string(),
                                address != nullptr ? address : "", std::move(engine));
}

gboolean on_press(GtkWidget*, GdkEvent*, gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    if (auto* backend = GtkBackend::of(ref.link)) backend->downloads->user_pressed(ref.label);
    return FALSE;  // the page gets it as before
}

struct ActionRef {
    ViewRef view;
    std::string action;
};

void on_notice_button(GtkButton*, gpointer data) {
    // Later: the action may replace the notice this button sits in.
    post_to_ui([chosen = *static_cast<ActionRef*>(data)] {
        if (auto* backend = GtkBackend::of(chosen.view.link)) backend->downloads->act(chosen.view.label, chosen.action);
    });
}

}  // namespace

void watch_downloads(GtkBackend& backend) {
    backend.downloads = std::make_unique<Downloads>([link = backend.link()](const std::string& label,
                                                                            const std::optional<Notice>& notice) {
        auto* alive = GtkBackend::of(link);
        if (alive == nullptr) return;
        if (auto* window = alive->find_window(label)) show_notice(*alive, *window, notice);
    });
    connect_with(backend.engine.context.get(), "download-started", G_CALLBACK(on_download_started), backend.link());
    GObjectPtr<GtkCssProvider> style(gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(), notice_style, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void watch_presses(GtkBackend& backend, WebviewWidgets& webview) {
    auto* view = webview.view.get();
    for (const char* signal : {"button-press-event", "key-press-event", "touch-event"}) {
        webview.connections.emplace_back(view, connect_with(view, signal, G_CALLBACK(on_press), backend.ref(webview.label)));
    }
}

void show_notice(GtkBackend& backend, WindowWidgets& window, const std::optional<Notice>& notice) {
    if (window.notice != nullptr) {
        gtk_widget_destroy(window.notice);
        window.notice = nullptr;
    }
    if (!notice) return;
    auto* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    auto* style = gtk_widget_get_style_context(bar);
    gtk_style_context_add_class(style, "kaldo-notice");
    if (notice->kind == Notice::Kind::failed) gtk_style_context_add_class(style, "failed");
    if (notice->kind == Notice::Kind::question) gtk_style_context_add_class(style, "question");
    auto* text = gtk_label_new(notice->text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_box_pack_start(GTK_BOX(bar), text, TRUE, TRUE, 0);
    for (const auto& action : notice->actions) {
        auto* button = gtk_button_new_with_label(action.label.c_str());
        // Clicked, it still leaves the keyboard to the page.
        gtk_widget_set_can_focus(button, FALSE);
        connect_with(button, "clicked", G_CALLBACK(on_notice_button), ActionRef{backend.ref(window.label), action.id});
        gtk_box_pack_start(GTK_BOX(bar), button, FALSE, FALSE, 0);
    }
    // Packed at the end after the page: right above it, below the menu bar.
    gtk_box_pack_end(window.box, bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    window.notice = bar;
}

}  // namespace kaldo::shell::gtk
