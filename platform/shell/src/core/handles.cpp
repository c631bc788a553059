// The handles' entry points: each one checks what it can at once and leaves the work to
// the UI thread.
#include "bridge/caller.h"
#include "bridge/command_args.h"
#include "core/app_core.h"
#include "kaldo/shell/paths.h"

namespace kaldo::shell {

// AppHandle

std::expected<std::filesystem::path, std::string> AppHandle::config_dir() const {
    return user_config_dir(core_->manifest.identifier);
}

std::optional<WebviewHandle> AppHandle::webview(std::string_view label) const {
    auto window = core_->registered_webview_window(label);
    if (!window) return std::nullopt;
    // The handle keeps names rather than a pointer to the webview, so it may outlive the webview;
    // its methods look the label up again.
    return WebviewHandle(core_, std::string(label), std::move(*window));
}

std::optional<WindowHandle> AppHandle::window(std::string_view label) const {
    auto registered = core_->registered_window(label);
    if (!registered) return std::nullopt;
    // The webview labels are those registered at this call; the handle does not follow later
    // changes.
    return WindowHandle(core_, std::move(registered->window), std::move(registered->webviews));
}

std::expected<void, std::string> AppHandle::create_window(const WindowSpec& spec) const {
    // Refused rather than posted: the caller gets the outcome of the creation as the return value,
    // which a job run later could not give.
    if (!core_->on_ui_thread()) {
        return std::unexpected(std::string("Une fenêtre ne peut être créée que depuis le fil de l'interface."));
    }
    return core_->create_window(spec);
}

std::expected<void, std::string> AppHandle::set_menu(const Menu& menu) const {
    // As for create_window, the result is returned at once, so the work must run within this call.
    if (!core_->on_ui_thread()) {
        return std::unexpected(std::string("Le menu ne peut être changé que depuis le fil de l'interface."));
    }
    return core_->set_menu(menu);
}

void AppHandle::on_menu_event(std::function<void(const AppHandle&, const MenuEvent&)> handler) const {
    core_->set_menu_handler(std::move(handler));
}

std::expected<void, std::string> AppHandle::emit(std::string_view event, nlohmann::json payload) const {
    // Checked before posting, while there is still a caller to tell.
    if (!bridge::valid_event_name(event)) {
        return std::unexpected("Nom d'événement invalide : " + core::in_quotes(event) + ".");
    }
    // The job holds a weak pointer, so a queued event does not keep the core alive, and its own
    // copy of the name, since the caller's view may be gone when it runs. Success therefore means
    // queued, not delivered: if the core has gone by then, the event is dropped.
    core_->post([weak = std::weak_ptr(core_), name = std::string(event), payload = std::move(payload)] {
        if (auto app = weak.lock()) app->emit_event(bridge::ListenerScope::event, name, payload, std::nullopt);
    });
    return {};
}

TaskRuntime& AppHandle::runtime() const { return *core_->runtime; }

void AppHandle::post_to_ui(std::function<void()> job) const { core_->post(std::move(job)); }

// WebviewHandle and WindowHandle

WebviewHandle::WebviewHandle(std::shared_ptr<core::AppCore> core, std::string label, std::string window_label)
    : core_(std::move(core)), label_(std::move(label)), window_label_(std::move(window_label)) {}

std::expected<void, std::string> WebviewHandle::navigate(const url::Url& address) const {
    // Tells the caller at once about a webview that is already gone; the job has no way to report
    // it.
    if (!core_->registered_webview_window(label_)) {
        return std::unexpected("La webview " + core::in_quotes(label_) + " n'existe plus.");
    }
    core_->post([weak = std::weak_ptr(core_), label = label_, href = address.href()] {
        auto app = weak.lock();
        if (!app) return;
        // Looked up again, because the webview may have closed between the post and this run; the
        // load is then skipped silently.
        if (auto* webview = app->find_webview(label)) app->shell_load(*webview, href);
    });
    return {};
}

WindowHandle::WindowHandle(std::shared_ptr<core::AppCore> core, std::string label, std::vector<std::string> webviews)
    : core_(std::move(core)), label_(std::move(label)), webviews_(std::move(webviews)) {}

std::expected<void, std::string> WindowHandle::set_title(std::string title) const {
    if (!core_->registered_window(label_)) {
        return std::unexpected("La fenêtre " + core::in_quotes(label_) + " n'existe plus.");
    }
    // Label and title are owned by the job, so this handle may be destroyed before the title is
    // set.
    core_->post([weak = std::weak_ptr(core_), label = label_, title = std::move(title)] {
        if (auto app = weak.lock()) app->set_title(label, title);
    });
    return {};
}

}  // namespace kaldo::shell
