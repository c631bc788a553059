/*
 * Wires the engine's download signals to the backend's glib::Downloads, which receives each
 * started download wrapped in a handle that owns a reference and the signal handlers. The object
 * is created before "download-started" is connected, as the callbacks use it unchecked. Later
 * signals name their download by pointer, so glib::Downloads can match them to the one it was
 * given. All callbacks reach the backend through a weak link: once it is gone, a new or undecided
 * download is cancelled and an ending is ignored.
 */
#include "webkitgtk/downloads.h"

#include <memory>
#include <utility>
#include <vector>

namespace kaldo::shell::webkitgtk {
namespace {

class WebKitDownloadRef final : public glib::EngineDownload {
public:
    // Takes a reference of its own, so the download stays valid for write_to and cancel even after
    // the engine lets go of it.
    explicit WebKitDownloadRef(WebKitDownload* download) : download_(WEBKIT_DOWNLOAD(g_object_ref(download))) {}
    ~WebKitDownloadRef() override {
        for (const gulong handler : handlers) {
            // The engine may keep the download longer than this handle, so its handlers go first,
            // while download_ still holds the object. GLib warns about an id that is no longer
            // connected, hence the check.
            if (g_signal_handler_is_connected(download_.get(), handler)) g_signal_handler_disconnect(download_.get(), handler);
        }
    }

    void write_to(const std::string& path) override { compat::set_destination(download_.get(), path.c_str()); }
    void cancel() override { webkit_download_cancel(download_.get()); }

    std::vector<gulong> handlers;

private:
    GObjectPtr<WebKitDownload> download_;
};

WebBackend* backend_of(gpointer data) { return WebBackend::of(*static_cast<std::weak_ptr<Link>*>(data)); }

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    if (auto* backend = backend_of(data)) {
        backend->downloads->destination_asked(download, suggested != nullptr ? suggested : "");
    } else {
        // With nobody left to choose a path, returning TRUE alone would leave the download waiting
        // for one.
        webkit_download_cancel(download);
    }
    // The destination is set now or later, or the download cancelled: never the engine's own.
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer data) {
    // WebKit emits "finished" after "failed" too, so a failed download is reported through both
    // callbacks, in that order.
    if (auto* backend = backend_of(data)) backend->downloads->failed(download);
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    if (auto* backend = backend_of(data)) backend->downloads->finished(download);
}

void on_download_started(GObject*, WebKitDownload* download, gpointer data) {
    auto* backend = backend_of(data);
    if (backend == nullptr) {
        webkit_download_cancel(download);
        return;
    }
    // A download that matches no webview here is still handed over, under an empty label.
    auto* webview = backend->find_webview(webkit_download_get_web_view(download));
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    auto engine = std::make_unique<WebKitDownloadRef>(download);
    for (const auto& [signal, callback] : {std::pair{"decide-destination", G_CALLBACK(on_decide_destination)},
                                           std::pair{"failed", G_CALLBACK(on_download_failed)},
                                           std::pair{"finished", G_CALLBACK(on_download_finished)}}) {
        // Connected before started() takes the handle: after the move below, this function can no
        // longer reach it.
        engine->handlers.push_back(connect_with(download, signal, callback, backend->link()));
    }
    backend->downloads->started(download, webview != nullptr ? webview->label : std::string(),
                                address != nullptr ? address : "", std::move(engine));
}

struct ActionRef {
    ViewRef page;
    std::string action;
};

void on_notice_button(GtkButton*, gpointer data) {
    // The target is copied into the task, because the button and its handler data may be gone when
    // the task runs.
    post_to_ui([chosen = *static_cast<ActionRef*>(data)] {
        if (auto* backend = WebBackend::of(chosen.page.link)) backend->downloads->act(chosen.page.label, chosen.action);
    });
}

}  // namespace

void watch_downloads(WebBackend& backend, ShowNotice show) {
    // The callback captures the weak link and not the backend, so a notice that comes too late is
    // dropped.
    backend.downloads = std::make_unique<glib::Downloads>(
        [link = backend.link(), show = std::move(show)](const std::string& label, const std::optional<glib::Notice>& notice) {
            if (auto* alive = WebBackend::of(link)) show(*alive, label, notice);
        });
    connect_with(compat::download_source(backend.engine), "download-started", G_CALLBACK(on_download_started),
                 backend.link());
    // What a run that ended mid-download left behind.
    glib::sweep_staging_later();
}

void user_pressed(const ViewRef& page) {
    if (auto* backend = WebBackend::of(page.link)) {
        // One press counts for both: the downloads and the links to the desktop each keep their
        // own record.
        backend->downloads->user_pressed(page.label);
        backend->links.user_pressed(page.label);
    }
}

void connect_notice_button(WebBackend& backend, GtkButton* button, const std::string& page, const std::string& action) {
    connect_with(button, "clicked", G_CALLBACK(on_notice_button), ActionRef{backend.ref(page), action});
}

}  // namespace kaldo::shell::webkitgtk
