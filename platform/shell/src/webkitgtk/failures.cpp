// What a view shows when the page asked for cannot be: the engine's failed loads are
// reported to the core (which shows the shell's failure page in place of the engine's),
// and the failure page that retries by itself is reloaded, which the core takes as a new
// try, after RetryBackoff's delays and at once when the system says that the network
// has come back.
#include "glib/load_failure.h"
#include "webkitgtk/backend.h"
#include "webkitgtk/calls.h"

namespace kaldo::shell::webkitgtk {
namespace {

// The engine's codes that glib/load_failure.cpp reads by number.
static_assert(WEBKIT_NETWORK_ERROR_FAILED == 399 && WEBKIT_NETWORK_ERROR_TRANSPORT == 300 &&
              WEBKIT_NETWORK_ERROR_CANCELLED == 302);

bool network_available() { return g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE; }

void try_again(WebviewWidgets& webview) {
    webview.retry.stop();
    if (webview.retry.on_failure_page) webkit_web_view_reload(webview.view.get());
}

gboolean on_retry_due(gpointer data) {
    const auto& ref = *static_cast<ViewRef*>(data);
    auto* backend = WebBackend::of(ref.link);
    auto* webview = backend != nullptr ? backend->find_webview(ref.label) : nullptr;
    if (webview == nullptr) return G_SOURCE_REMOVE;
    webview->retry.source = 0;
    try_again(*webview);
    return G_SOURCE_REMOVE;
}

// The next try, unless one is due already.
void schedule_retry(WebBackend& backend, WebviewWidgets& webview) {
    if (!webview.retry.on_failure_page || webview.retry.source != 0) return;
    const auto delay = webview.retry.backoff.next();
    webview.retry.source =
        g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), on_retry_due,
                                   new ViewRef(backend.ref(webview.label)), [](gpointer owned) { delete static_cast<ViewRef*>(owned); });
}

void report(WebBackend& backend, WebviewWidgets& webview, core::FailedLoad failed) {
    const bool failure = failed.failure != LoadFailure::none;
    if (failure) backend.events->load_failed(webview.label, failed);
    // A try of the failure page's that failed in turn: the next one, later. (A cancelled
    // load was replaced by another, whose end tells what comes next.)
    if (failure) schedule_retry(backend, webview);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* address, GError* error, gpointer data) {
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    if (webview == nullptr) return TRUE;
    try {
        report(*backend, *webview,
               core::FailedLoad{address != nullptr ? address : "", load_failure_of(error, network_available()), {}});
    } catch (...) {
        // Nothing may unwind into WebKit.
    }
    return TRUE;  // never the engine's own error page
}

gboolean on_tls_failed(WebKitWebView* view, const char* address, GTlsCertificate*, GTlsCertificateFlags flags,
                       gpointer data) {
    WebBackend* backend = nullptr;
    auto* webview = WebBackend::view_of(*static_cast<ViewRef*>(data), view, backend);
    if (webview == nullptr) return TRUE;
    try {
        // No exception is ever allowed for the certificate: the page is not shown anyway.
        report(*backend, *webview,
               core::FailedLoad{address != nullptr ? address : "", LoadFailure::certificate, certificate_problem_of(flags)});
    } catch (...) {
    }
    return TRUE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    if (!available) return;
    auto* backend = WebBackend::of(*static_cast<std::weak_ptr<Link>*>(data));
    if (backend == nullptr) return;
    backend->each_webview([](WebviewWidgets& webview) {
        if (!webview.retry.on_failure_page) return;
        webview.retry.backoff.reset();
        try_again(webview);
    });
}

}  // namespace

void RetryTimer::stop() noexcept {
    if (source != 0) g_source_remove(source);
    source = 0;
}

void attach_failures(WebBackend& backend, WebviewWidgets& webview) {
    backend.connect_view(webview, {{"load-failed", G_CALLBACK(on_load_failed)},
                                   {"load-failed-with-tls-errors", G_CALLBACK(on_tls_failed)}});
}

void failure_page_committed(WebBackend& backend, WebviewWidgets& webview) {
    auto& retry = webview.retry;
    retry.on_failure_page = failure_page_retries(committed_address(webview.view.get()));
    if (retry.on_failure_page) {
        schedule_retry(backend, webview);
        return;
    }
    retry.stop();
    retry.backoff.reset();
}

gulong watch_network(WebBackend& backend) {
    return connect_with(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed),
                        backend.link());
}

}  // namespace kaldo::shell::webkitgtk
