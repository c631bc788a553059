// Building the application over a backend from its manifest, and running it.
#include <cstdio>
#include <cstdlib>

#include "bridge/caller.h"
#include "bridge/command_args.h"
#include "core/app_core.h"
#include "kaldo/shell/paths.h"

namespace kaldo::shell {

namespace core {
namespace {

// The identifier names per-user folders, so it must be one plain folder name.
bool usable_identifier(std::string_view identifier) {
    // "." and ".." contain no slash but would resolve to the current or parent folder, so they are
    // refused by name. "com.example.app" passes, "a/b" does not.
    if (identifier.empty() || identifier == "." || identifier == "..") return false;
    return identifier.find('/') == std::string_view::npos && identifier.find('\0') == std::string_view::npos;
}

}  // namespace

// Stops at the first broken rule and returns its message, so a manifest with several faults
// reports one at a time.
std::expected<void, std::string> check_manifest(const Manifest& manifest) {
    if (manifest.product_name.empty()) return std::unexpected(std::string("Manifeste invalide : le nom du produit est vide."));
    if (!usable_identifier(manifest.identifier)) {
        return std::unexpected("Manifeste invalide : l'identifiant " + in_quotes(manifest.identifier) +
                               " ne peut pas nommer un dossier.");
    }
    for (const auto& asset : manifest.assets) {
        if (!asset.path.starts_with('/')) {
            return std::unexpected("Manifeste invalide : le chemin de page " + in_quotes(asset.path) +
                                   " doit commencer par « / ».");
        }
    }
    const auto& icon = manifest.default_window_icon;
    const auto expected_bytes = std::size_t{icon.width} * icon.height * 4;
    // A 32 × 32 icon needs 4096 bytes, and 0 × 0 with no bytes passes as no icon. The zero test
    // catches 0 × 16, whose product of 0 would otherwise match an empty buffer.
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

    auto core = std::make_shared<AppCore>();
    // The factory receives the core before its manifest, handler, permissions and UI thread are
    // filled in, so it cannot rely on them yet. The builder's hooks are moved after this succeeds,
    // so a failed build leaves them in place.
    auto backend = make_backend(manifest, *core);
    if (!backend) return std::unexpected(backend.error());
    core->backend = std::move(*backend);
    core->ui_thread = std::this_thread::get_id();
    core->permissions = std::move(*permissions);
    core->handler = std::move(builder.handler_);
    core->setup = std::move(builder.setup_);
    // Reads the product name, so it must come before the manifest is moved into the core.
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
// A moved-from App holds a null core, so run() must not be called on it.
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return core::HandleAccess::make(core_); }

// Does not return: both paths end in std::exit, which skips the destructors of the caller's local
// objects, this App included if it is one.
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
    // The weak pointer keeps the posted task from owning the core; if the core is gone, the task
    // does nothing.
    core.post([weak = std::weak_ptr(core_)] {
        if (auto app = weak.lock()) app->start();
    });
    core.backend->run();
    std::fflush(stdout);
    std::exit(EXIT_SUCCESS);
}

}  // namespace kaldo::shell
