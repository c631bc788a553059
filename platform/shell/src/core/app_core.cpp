// The core's registry of windows and webviews, where they go (the shell's own loads, the
// navigation policy, commits, the reload of what was shown when the web process died, as
// the target platform's web view does when the application leaves that to it), menus
// and event delivery.
#include "core/app_core.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bridge/caller.h"
#include "bridge/command_args.h"
#include "bridge/script.h"
#include "core/home.h"
#include "kaldo/url/url.h"

namespace kaldo::shell::core {
namespace {

constexpr double max_extent = 16384;

std::string host_of(std::string_view address) {
    auto parsed = url::parse(address);
    return parsed ? std::string(parsed->hostname()) : std::string();
}

bool usable_extent(double value) { return std::isfinite(value) && value >= 1 && value <= max_extent; }

[[noreturn]] void fail_start(const AppCore& core, const std::string& why) {
    std::fprintf(stderr, "%s : échec du démarrage de l'application : %s\n", core.manifest.product_name.c_str(),
                 why.c_str());
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

}  // namespace

void forget_key(WebviewState& webview) noexcept {
    // Through a volatile: a store the compiler sees no reader of is not left out.
    volatile char* text = webview.page_key.data();
    for (std::size_t i = 0; i < webview.page_key.size(); ++i) text[i] = 0;
    webview.page_key.clear();
}

AppCore::~AppCore() {
    // The toolkit may only be touched on its thread; elsewhere (the last handle dropped by
    // a worker) the windows are left to the process's end rather than destroyed wrongly.
    // The same for the instance's guard, whose listener may be the very thread here: the
    // lock then lasts as long as the process, as it would have.
    if (!on_ui_thread()) {
        (void)backend.release();
        (void)instance.release();
        return;
    }
    backend.reset();
}

AppHandle AppCore::handle() { return HandleAccess::make(shared_from_this()); }

WindowState* AppCore::find_window(std::string_view label) {
    const auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
}

WebviewState* AppCore::find_webview(std::string_view label) {
    for (auto& [window_label, window] : windows) {
        if (window->webview.label == label) return &window->webview;
    }
    return nullptr;
}

std::expected<void, std::string> AppCore::create_window(const WindowSpec& spec) {
    if (!bridge::valid_label(spec.label)) {
        return std::unexpected("Nom de fenêtre invalide « " + spec.label +
                               " » : de 1 à 128 lettres, chiffres, « - », « / », « : » ou « _ ».");
    }
    if (find_window(spec.label) != nullptr || find_webview(spec.label) != nullptr) {
        return std::unexpected("Une fenêtre nommée « " + spec.label + " » existe déjà.");
    }
    if (!usable_extent(spec.width) || !usable_extent(spec.height)) {
        return std::unexpected(std::string("Taille de fenêtre invalide : de 1 à 16384 pixels de côté."));
    }
    if (spec.min_size && (!usable_extent(spec.min_size->first) || !usable_extent(spec.min_size->second))) {
        return std::unexpected(std::string("Taille minimale de fenêtre invalide : de 1 à 16384 pixels de côté."));
    }
    core::WindowOpening opening{spec.label, spec.title, spec.width, spec.height, spec.min_size, spec.resizable};
    if (auto opened = backend->open_window(opening); !opened) return opened;

    auto state = std::make_unique<WindowState>();
    state->label = spec.label;
    state->webview.label = spec.label;
    state->webview.window_label = spec.label;
    auto& webview = state->webview;
    windows.emplace(spec.label, std::move(state));
    register_window(spec.label, {spec.label});

    std::string href;
    if (const auto* external = std::get_if<url::Url>(&spec.address)) {
        href = external->href();
    } else {
        href = bridge::local_address(std::get<AppPath>(spec.address).path);
    }
    shell_load(webview, href);
    return {};
}

std::expected<void, std::string> AppCore::set_menu(const Menu& replacement) {
    if (auto valid = validate_menu(replacement); !valid) return valid;
    menu = replacement;
    backend->set_menu(menu);
    return {};
}

void AppCore::set_title(std::string_view window, const std::string& title) {
    if (find_window(window) != nullptr) backend->set_title(window, title);
}

void AppCore::shell_load(WebviewState& webview, const std::string& address) {
    webview.navigation.shell_load(address);
    if (auto origin = https_origin(address)) webview.home_origin = std::move(*origin);
    if (is_local_scheme(address)) webview.requested_local_address = address;
    webview.awaited_local_address = bridge::is_local_address(address) ? address : std::string();
    if (webview.shown_address.empty()) webview.shown_address = address;
    backend->load(webview.label, address);
}

void AppCore::begin_page(WebviewState& webview, std::string committed_address) {
    ++webview.generation;
    webview.committed_address = std::move(committed_address);
    webview.key_state = WebviewState::KeyState::none_yet;
    forget_key(webview);
    // The old page's calls still count against their own page, not against this one.
    webview.calls_in_flight = std::make_shared<std::atomic<std::size_t>>(0);
    listeners.drop_webview(webview.label);
}

bool AppCore::navigation_allowed(std::string_view label, const Navigation& navigation) {
    auto* webview = find_webview(label);
    // A view the shell no longer knows gets no local page either.
    if (webview == nullptr) return !is_local_scheme(navigation.address);
    const bool allowed = webview->navigation.allow(navigation, webview->committed_address);
    // The failure page is never reloaded as such (it is no embedded page): its reload, by
    // its button, a key or the engine's own menu, is a new try of what it stands for.
    if (!allowed && navigation.cause == NavigationCause::reload && is_failure_page(webview->committed_address) &&
        is_failure_page(navigation.address)) {
        retry_failed(*webview);
    }
    if (allowed && leaves_local_page(navigation, webview->committed_address)) {
        webview->home_origin = https_origin(navigation.address).value_or(std::string());
    }
    return allowed;
}

bool AppCore::notifications_allowed(std::string_view label) {
    const auto* webview = find_webview(label);
    return webview != nullptr && at_home(webview->committed_address, webview->home_origin);
}

std::optional<bool> AppCore::committed(std::string_view label, std::string address) {
    // A local page left behind is not kept alive for history to bring back (which the
    // navigation policy refuses anyway); the shop's pages keep the engine's page cache.
    const bool keep_in_cache = !is_local_scheme(address);
    auto* webview = find_webview(label);
    if (webview == nullptr) return keep_in_cache;
    if (!address.empty()) webview->shown_address = address;
    webview->awaited_local_address.clear();
    if (!is_failure_page(address)) webview->failure.reset();
    begin_page(*webview, std::move(address));
    return keep_in_cache;
}

void AppCore::load_failed(std::string_view label, const core::FailedLoad& failed) {
    auto* webview = find_webview(label);
    // The local pages are the shell's own: a failure there is no shop's to show.
    if (webview == nullptr || failed.failure == LoadFailure::none || is_local_scheme(failed.address)) return;
    WebviewState::Failure failure{failed.address, host_of(failed.address), failed.failure, failed.certificate};
    // A new try that fails as the last one did: the page shown says so already.
    const auto& shown = webview->failure;
    const bool told = shown && is_failure_page(webview->committed_address) && shown->host == failure.host &&
                      shown->failure == failure.failure && shown->certificate == failure.certificate;
    if (told) {
        webview->failure = std::move(failure);
        return;
    }
    show_failure(*webview, std::move(failure));
}

void AppCore::show_failure(WebviewState& webview, WebviewState::Failure failure) {
    const auto address = failure_page_address(failure.failure);
    webview.failure = std::move(failure);
    // Not from inside the engine's report; and not over a load the shell started since.
    post([weak = weak_from_this(), label = webview.label, generation = webview.generation,
          pending = webview.navigation.pending(), address] {
        auto app = weak.lock();
        if (!app) return;
        auto* state = app->find_webview(label);
        if (state == nullptr || state->generation != generation || state->navigation.pending() != pending ||
            !state->failure) {
            return;
        }
        app->shell_load(*state, address);
    });
}

void AppCore::retry_failed(WebviewState& webview) {
    if (!webview.failure) return;
    post([weak = weak_from_this(), label = webview.label, generation = webview.generation] {
        auto app = weak.lock();
        if (!app) return;
        auto* state = app->find_webview(label);
        if (state == nullptr || state->generation != generation || !state->failure) return;
        const auto address = state->failure->address;
        if (is_local_scheme(address)) {
            app->shell_load(*state, address);
            return;
        }
        // From the page itself, so that the shop's page takes the failure page's place in
        // the history instead of coming after it.
        app->backend->run_script(label, "location.replace(" + nlohmann::json(address).dump() + ");");
    });
}

void AppCore::web_process_gone(std::string_view label, bool by_request) {
    auto* webview = find_webview(label);
    if (webview == nullptr) return;
    // The page is gone with its process: nothing may be answered or delivered to it, and
    // the loads it had not asked about yet will never be asked about.
    begin_page(*webview, "");
    webview->navigation.forget_pending();
    if (by_request) {
        // The backend ends a process that holds up the shell's load of a local page; the
        // load goes on in the next one. Not the shop's page again: the user left it.
        if (webview->awaited_local_address.empty()) return;
        post([weak = weak_from_this(), label = webview->label, address = webview->awaited_local_address] {
            auto app = weak.lock();
            if (!app) return;
            auto* state = app->find_webview(label);
            if (state != nullptr && state->awaited_local_address == address) app->shell_load(*state, address);
        });
        return;
    }
    if (webview->shown_address.empty()) return;
    const auto now = ReloadBudget::Clock::now();
    if (!webview->reloads.take(now)) {
        // Past the reloads, the failure page rather than the dead page's last frame.
        if (!webview->failure_reloads.take(now)) return;
        auto failure = webview->failure;
        if (!failure || !is_failure_page(webview->shown_address)) {
            failure = WebviewState::Failure{webview->shown_address, "", LoadFailure::none, CertificateProblem::none};
            if (!is_local_scheme(webview->shown_address)) failure->host = host_of(webview->shown_address);
        }
        failure->failure = LoadFailure::crashed;
        failure->certificate = CertificateProblem::none;
        show_failure(*webview, std::move(*failure));
        return;
    }
    // Not from inside the engine's report: the view is still taking the process down.
    post([weak = weak_from_this(), label = webview->label, address = webview->shown_address] {
        auto app = weak.lock();
        if (!app) return;
        auto* state = app->find_webview(label);
        if (state == nullptr) return;
        if (is_local_scheme(address)) {
            app->shell_load(*state, address);
        } else {
            app->backend->reload(label);
        }
    });
}

void AppCore::window_closed(std::string_view label) {
    const auto found = windows.find(label);
    if (found == windows.end()) return;
    listeners.drop_webview(found->second->webview.label);
    unregister_window(label);
    windows.erase(found);
    if (windows.empty()) backend->quit();
}

void AppCore::menu_item_activated(const std::string& id) {
    // After the menu has closed: the handler may replace this very menu.
    post([weak = weak_from_this(), id] {
        auto app = weak.lock();
        if (!app) return;
        auto on_menu = app->menu_handler();
        if (!on_menu) return;
        try {
            on_menu(app->handle(), MenuEvent{id});
        } catch (...) {
        }
    });
}

void AppCore::quit_requested() {
    // From a later turn: the activation that asked is still on the stack.
    post([weak = weak_from_this()] {
        if (auto app = weak.lock()) app->backend->quit();
    });
}

void AppCore::emit_event(bridge::ListenerScope scope, const std::string& event, const nlohmann::json& payload,
                         std::optional<std::string> only_webview) {
    std::optional<std::string_view> only;
    if (only_webview) only = *only_webview;
    for (const auto& listener : listeners.targets(scope, event, only)) {
        auto* webview = find_webview(listener.webview);
        // Only a page that holds its key listens; its key is what it accepts events with.
        if (webview == nullptr || webview->generation != listener.generation || webview->page_key.empty()) continue;
        backend->run_script(webview->label, bridge::delivery_script(webview->page_key, listener.handler, event, payload));
    }
}

void AppCore::start() {
    for (const auto& declared : manifest.windows) {
        WindowSpec spec;
        spec.label = declared.label;
        spec.title = declared.title;
        spec.address = AppPath{declared.page};
        spec.width = declared.width;
        spec.height = declared.height;
        if (auto created = create_window(spec); !created) fail_start(*this, created.error());
    }
    if (!setup) return;
    std::expected<void, std::string> result;
    try {
        result = setup(handle());
    } catch (const std::exception& error) {
        result = std::unexpected(std::string("exception : ") + error.what());
    } catch (...) {
        result = std::unexpected(std::string("exception inconnue"));
    }
    if (!result) fail_start(*this, result.error());
}

void AppCore::keep_instance(std::unique_ptr<core::InstanceGuard> guard) {
    instance = std::move(guard);
    if (!instance) return;
    instance->on_raise([weak = weak_from_this()] {
        if (auto app = weak.lock()) {
            app->post([weak] {
                if (auto alive = weak.lock()) alive->present_windows();
            });
        }
    });
}

void AppCore::present_windows() {
    for (const auto& [label, window] : windows) backend->present_window(label);
}

std::optional<AppCore::Registered> AppCore::registered_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const auto found = window_webviews_.find(label);
    if (found == window_webviews_.end()) return std::nullopt;
    return Registered{found->first, found->second};
}

std::optional<std::string> AppCore::registered_webview_window(std::string_view webview) const {
    std::lock_guard lock(mutex_);
    const auto found = webview_windows_.find(webview);
    if (found == webview_windows_.end()) return std::nullopt;
    return found->second;
}

void AppCore::register_window(const std::string& window, const std::vector<std::string>& webviews) {
    std::lock_guard lock(mutex_);
    window_webviews_[window] = webviews;
    for (const auto& webview : webviews) webview_windows_[webview] = window;
}

void AppCore::unregister_window(std::string_view window) {
    std::lock_guard lock(mutex_);
    const auto found = window_webviews_.find(window);
    if (found == window_webviews_.end()) return;
    for (const auto& webview : found->second) webview_windows_.erase(webview);
    window_webviews_.erase(found);
}

void AppCore::set_menu_handler(MenuHandler replacement) {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(replacement);
}

MenuHandler AppCore::menu_handler() const {
    std::lock_guard lock(mutex_);
    return menu_handler_;
}

}  // namespace kaldo::shell::core
