// Building and running the application over a backend, and the handles' entry points:
// each one checks what it can at once and leaves the work to the UI thread.
#include <cstdio>
#include <cstdlib>

#include "bridge/caller.h"
#include "bridge/command_args.h"
#include "core/app_core.h"
#include "kaldo/shell/paths.h"

namespace kaldo::shell {

namespace core {
namespace {

// Turns a Builder and a manifest into a running application, and gives the rest of the program
// handles on it. `HandleAccess::build` validates the manifest, then fills one shared AppCore that
// the App and its handles all hold; `App::run` queues the start and enters the backend's loop.
// Building and running must happen on the same thread. Handle methods that post work capture the
// core weakly, so a pending job neither keeps the application alive nor touches it once gone;
// their success means that the work was queued, not that it is done.
std::string quote(std::string_view text) { return "« " + std::string(text) + " »"; }

// The identifier names per-user folders, so it must be one plain folder name.
bool usable_identifier(std::string_view identifier) {
    // "." and ".." would name an existing folder instead of a new one, a slash would make a path
    // of several parts, and a NUL would end the name early in system calls.
    if (identifier.empty() || identifier == "." || identifier == "..") return false;
    return identifier.find('/') == std::string_view::npos && identifier.find('\0') == std::string_view::npos;
}

}  // namespace

// Stops at the first problem found, before anything has been created.
std::expected<void, std::string> check_manifest(const Manifest& manifest) {
    if (manifest.product_name.empty()) return std::unexpected(std::string("Manifeste invalide : le nom du produit est vide."));
    if (!usable_identifier(manifest.identifier)) {
        return std::unexpected("Manifeste invalide : l'identifiant " + quote(manifest.identifier) +
                               " ne peut pas nommer un dossier.");
    }
    // "/index.html" passes; "index.html" and an empty path are refused.
    for (const auto& asset : manifest.assets) {
        if (!asset.path.starts_with('/')) {
            return std::unexpected("Manifeste invalide : le chemin de page " + quote(asset.path) +
                                   " doit commencer par « / ».");
        }
    }
    const auto& icon = manifest.default_window_icon;
    // Starting from size_t makes the whole product use that width. A 32 × 32 icon needs 4,096
    // bytes.
    const auto expected_bytes = std::size_t{icon.width} * icon.height * 4;
    // No icon at all is valid: 0 × 0 with no pixels. The first test is needed for a size such as 0
    // × 16, whose expected byte count is also 0 and would match an empty buffer.
    if ((icon.width == 0) != (icon.height == 0) || icon.rgba.size() != expected_bytes) {
        return std::unexpected(std::string("Manifeste invalide : l'icône par défaut ne fait pas largeur × hauteur × 4 octets."));
    }
    return {};
}

std::expected<App, std::string> HandleAccess::build(Builder&& builder, Manifest manifest,
                                                    core::BackendFactory make_backend) {
    if (auto checked = check_manifest(manifest); !checked) return std::unexpected(checked.error());
    auto permissions = Permissions::from_capabilities(manifest.capabilities);
    if (!permissions) return std::unexpected("Permissions des pages invalides : " + permissions.error());

    // The core exists before the backend because the factory takes a reference to it. At that
    // point its other fields are not filled in yet, which is why the manifest is passed
    // separately.
    auto core = std::make_shared<AppCore>();
    auto backend = make_backend(manifest, *core);
    if (!backend) return std::unexpected(backend.error());
    core->backend = std::move(*backend);
    // The building thread becomes the UI thread, and run() refuses to start on another one.
    core->ui_thread = std::this_thread::get_id();
    core->permissions = std::move(*permissions);
    core->handler = std::move(builder.handler_);
    core->setup = std::move(builder.setup_);
    // This needs the product name, so it has to come before the manifest is moved into the core
    // below. When the default menu is off, the backend still receives the core's initial menu.
    if (builder.default_menu_) core->menu = default_menu(manifest.product_name);
    core->backend->set_menu(core->menu);
    core->manifest = std::move(manifest);
    core->runtime = std::make_unique<TaskRuntime>();
    return App(std::move(core));
}

}  // namespace core

// Builder and App

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::default_menu(bool enabled) {
    default_menu_ = enabled;
    return *this;
}

App::App(std::shared_ptr<core::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return core::HandleAccess::make(core_); }

// Does not return to its caller: misuse and a normal end of the loop both finish the process.
void App::run() {
    auto& core = *core_;
    if (!core.on_ui_thread() || core.run_started) {
        std::fprintf(stderr,
                     "%s : la boucle d'événements doit tourner une seule fois, sur le fil qui a construit "
                     "l'application.\n",
                     core.manifest.product_name.c_str());
        std::exit(EXIT_FAILURE);
    }
    core.run_started = true;
    // Queued before the loop is entered, since the next call holds this thread until the loop
    // ends.
    core.post([weak = std::weak_ptr(core_)] {
        if (auto app = weak.lock()) app->start();
    });
    core.backend->run();
    std::fflush(stdout);
    // std::exit does not unwind the stack, so the App and the caller's other local objects are not
    // destroyed.
    std::exit(EXIT_SUCCESS);
}

// AppHandle

std::expected<std::filesystem::path, std::string> AppHandle::config_dir() const {
    return user_config_dir(core_->manifest.identifier);
}

std::optional<WebviewHandle> AppHandle::webview(std::string_view label) const {
    auto window = core_->registered_webview_window(label);
    if (!window) return std::nullopt;
    return WebviewHandle(core_, std::string(label), std::move(*window));
}

std::optional<WindowHandle> AppHandle::window(std::string_view label) const {
    // The handle keeps its own list of webview labels, taken now; it does not follow later changes
    // to the window.
    auto registered = core_->registered_window(label);
    if (!registered) return std::nullopt;
    return WindowHandle(core_, std::move(registered->window), std::move(registered->webviews));
}

std::expected<void, std::string> AppHandle::create_window(const WindowSpec& spec) const {
    // Window creation reports its result directly instead of being queued, so the caller must
    // already be on the UI thread.
    if (!core_->on_ui_thread()) {
        return std::unexpected(std::string("Une fenêtre ne peut être créée que depuis le fil de l'interface."));
    }
    return core_->create_window(spec);
}

std::expected<void, std::string> AppHandle::set_menu(const Menu& menu) const {
    if (!core_->on_ui_thread()) {
        return std::unexpected(std::string("Le menu ne peut être changé que depuis le fil de l'interface."));
    }
    return core_->set_menu(menu);
}

void AppHandle::on_menu_event(std::function<void(const AppHandle&, const MenuEvent&)> handler) const {
    core_->set_menu_handler(std::move(handler));
}

std::expected<void, std::string> AppHandle::emit(std::string_view event, nlohmann::json payload) const {
    // Checked before queueing, because the posted job has no way to report an error to the caller.
    if (!bridge::valid_event_name(event)) {
        return std::unexpected("Nom d'événement invalide : " + core::quote(event) + ".");
    }
    // The name is copied since the view may no longer be valid when the job runs.
    core_->post([weak = std::weak_ptr(core_), name = std::string(event), payload = std::move(payload)] {
        if (auto app = weak.lock()) app->emit_event(bridge::ListenerScope::event, name, payload, std::nullopt);
    });
    return {};
}

// The reference does not extend the core's life; it must not be kept beyond it.
TaskRuntime& AppHandle::runtime() const { return *core_->runtime; }

void AppHandle::post_to_ui(std::function<void()> job) const { core_->post(std::move(job)); }

// WebviewHandle and WindowHandle

WebviewHandle::WebviewHandle(std::shared_ptr<core::AppCore> core, std::string label, std::string window_label)
    : core_(std::move(core)), label_(std::move(label)), window_label_(std::move(window_label)) {}

std::expected<void, std::string> WebviewHandle::navigate(const url::Url& address) const {
    // This only tells the caller early about a missing webview. It may still go before the job
    // runs, so the job looks the label up again and does nothing if it is not found.
    if (!core_->registered_webview_window(label_)) {
        return std::unexpected("La webview " + core::quote(label_) + " n'existe plus.");
    }
    core_->post([weak = std::weak_ptr(core_), label = label_, href = address.href()] {
        auto app = weak.lock();
        if (!app) return;
        if (auto* webview = app->find_webview(label)) app->shell_load(*webview, href);
    });
    return {};
}

WindowHandle::WindowHandle(std::shared_ptr<core::AppCore> core, std::string label, std::vector<std::string> webviews)
    : core_(std::move(core)), label_(std::move(label)), webviews_(std::move(webviews)) {}

std::expected<void, std::string> WindowHandle::set_title(std::string title) const {
    if (!core_->registered_window(label_)) {
        return std::unexpected("La fenêtre " + core::quote(label_) + " n'existe plus.");
    }
    core_->post([weak = std::weak_ptr(core_), label = label_, title = std::move(title)] {
        if (auto app = weak.lock()) app->set_title(label, title);
    });
    return {};
}

}  // namespace kaldo::shell
