// Where a webview goes: the shell's own loads, the navigation policy that keeps the local
// page scheme for them, the commit of a page (who the caller is from then on), and the
// reload of what was shown when the web process died, as the target platform's web view
// does when the application leaves that to it.
#include "bridge/caller.h"
#include "gtk/app_core.h"

namespace kaldo::shell::gtk {
namespace {

WebviewState* webview_of(const detail::WebviewRef& ref, WebKitWebView* view, std::shared_ptr<AppCore>& core) {
    core = ref.core.lock();
    if (!core) return nullptr;
    auto* webview = core->find_webview(ref.label);
    return webview != nullptr && webview->view.get() == view ? webview : nullptr;
}

NavigationCause cause_of(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationCause::link;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationCause::form;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationCause::back_forward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationCause::reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationCause::form_resubmission;
        case WEBKIT_NAVIGATION_TYPE_OTHER: break;
    }
    return NavigationCause::other;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    std::shared_ptr<AppCore> core;
    auto* webview = webview_of(*static_cast<detail::WebviewRef*>(data), view, core);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* address = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (address == nullptr) return FALSE;
    Navigation navigation{address, cause_of(webkit_navigation_action_get_navigation_type(action)),
                          webkit_navigation_action_is_redirect(action) != FALSE,
                          type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
    // A view the shell no longer knows gets no local page either.
    const bool allowed = webview != nullptr ? webview->navigation.allow(navigation, webview->committed_address)
                                            : !is_local_scheme(navigation.address);
    if (allowed) return FALSE;  // the engine's own decision
    if (core) ++core->navigation_counters.ignored;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    std::shared_ptr<AppCore> core;
    auto* webview = webview_of(*static_cast<detail::WebviewRef*>(data), view, core);
    if (webview == nullptr) return;
    // The committed document's own address: the view's address may already name a load
    // that the shell has asked for since.
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    const char* address = resource != nullptr ? webkit_web_resource_get_uri(resource) : nullptr;
    std::string committed = address != nullptr ? address : "";
    // A local page left behind is not kept alive for history to bring back; the shop's
    // pages keep the engine's page cache.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view),
                                          bridge::is_local_address(committed) ? FALSE : TRUE);
    if (!committed.empty()) webview->shown_address = committed;
    begin_page(*core, *webview, std::move(committed));
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    std::shared_ptr<AppCore> core;
    auto* webview = webview_of(*static_cast<detail::WebviewRef*>(data), view, core);
    if (webview == nullptr) return;
    // The page is gone with its process: nothing may be answered or delivered to it, and
    // the loads it had not asked about yet will never be asked about.
    begin_page(*core, *webview, "");
    webview->navigation.forget_pending();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (webview->shown_address.empty() || !webview->reloads.take(ReloadBudget::Clock::now())) return;
    ++core->navigation_counters.reloads;
    // Not from inside the engine's signal: the view is still taking the process down.
    post_to_ui([weak = core->weak_from_this(), label = webview->label, address = webview->shown_address] {
        auto app = weak.lock();
        if (!app) return;
        auto* state = app->find_webview(label);
        if (state == nullptr) return;
        if (is_local_scheme(address)) {
            shell_load(*state, address);
        } else {
            webkit_web_view_reload(state->view.get());
        }
    });
}

}  // namespace

void shell_load(WebviewState& webview, const std::string& address) {
    webview.navigation.shell_load(address);
    if (bridge::is_local_address(address)) webview.requested_local_address = address;
    if (webview.shown_address.empty()) webview.shown_address = address;
    webkit_web_view_load_uri(webview.view.get(), address.c_str());
}

void attach_navigation(AppCore& core, WebviewState& webview) {
    auto* view = webview.view.get();
    const detail::WebviewRef ref{core.weak_from_this(), webview.label};
    webview.connections.emplace_back(view, connect_with(view, "decide-policy", G_CALLBACK(on_decide_policy), ref));
    webview.connections.emplace_back(view, connect_with(view, "load-changed", G_CALLBACK(on_load_changed), ref));
    webview.connections.emplace_back(
        view, connect_with(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), ref));
}

}  // namespace kaldo::shell::gtk
