// Building and running the application on GTK, and the handles' entry points: each one
// checks what it can at once and leaves the GTK work to the UI thread.
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "bridge/caller.h"
#include "bridge/command_args.h"
#include "gtk/app_core.h"
#include "kaldo/shell/paths.h"

namespace kaldo::shell {

namespace gtk {

void post_to_ui(std::move_only_function<void()> job) {
    using Job = std::move_only_function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<Job*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        new Job(std::move(job)), [](gpointer data) { delete static_cast<Job*>(data); });
}

namespace {

std::atomic<bool> built_once{false};

std::string quote(std::string_view text) { return "« " + std::string(text) + " »"; }

// The identifier names per-user folders, so it must be one plain folder name.
bool usable_identifier(std::string_view identifier) {
    if (identifier.empty() || identifier == "." || identifier == "..") return false;
    return identifier.find('/') == std::string_view::npos && identifier.find('\0') == std::string_view::npos;
}

std::expected<void, std::string> check_manifest(const Manifest& manifest) {
    if (manifest.product_name.empty()) return std::unexpected(std::string("Manifeste invalide : le nom du produit est vide."));
    if (!usable_identifier(manifest.identifier)) {
        return std::unexpected("Manifeste invalide : l'identifiant " + quote(manifest.identifier) +
                               " ne peut pas nommer un dossier.");
    }
    for (const auto& asset : manifest.assets) {
        if (!asset.path.starts_with('/')) {
            return std::unexpected("Manifeste invalide : le chemin de page " + quote(asset.path) +
                                   " doit commencer par « / ».");
        }
    }
    const auto& icon = manifest.default_window_icon;
    const auto expected_bytes = std::size_t{icon.width} * icon.height * 4;
    if ((icon.width == 0) != (icon.height == 0) || icon.rgba.size() != expected_bytes) {
        return std::unexpected(std::string("Manifeste invalide : l'icône par défaut ne fait pas largeur × hauteur × 4 octets."));
    }
    return {};
}

void set_default_icon(const Icon& icon) {
    if (icon.width == 0) return;
    GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                          static_cast<int>(icon.width * 4)));
    if (pixbuf) gtk_window_set_default_icon(pixbuf.get());
}

// Website data (cookies, storage, cache) persists in folders named after the identifier:
// a shop's staff stay signed in from one start to the next, as in any desktop program,
// and nothing is shared with another program's web views. Web content is code from the
// network that runs all day: its processes are confined (bubblewrap, with D-Bus behind
// xdg-dbus-proxy) and see none of the user's files. The network process keeps the data
// folders and the UI process serves the local page, so neither needs a path let in.
GObjectPtr<WebKitWebContext> make_web_context(const Manifest& manifest) {
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), manifest.identifier.c_str(), nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), manifest.identifier.c_str(), nullptr));
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    GCharPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
    // Only takes effect before the context's first web process starts: no view exists yet.
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    return context;
}

// The engine lets the folder that holds GStreamer's registry into every web process, read
// and write. By default that is the parent of ~/.cache/gstreamer-1.0: the user's whole
// cache folder, with the web cache and every other program's cache in it. A registry in a
// folder of its own is all that is let in then; a registry the user chose stays theirs.
// Before the toolkit starts its threads: the environment is not safe to change after.
void keep_media_registry_apart(const std::string& identifier) {
    if (g_getenv("GST_REGISTRY")) return;
    GCharPtr dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "gstreamer-1.0", nullptr));
    // Without the folder nothing is let in, and media still plays with a registry rebuilt
    // at each start.
    g_mkdir_with_parents(dir.get(), 0700);
    GCharPtr registry(g_build_filename(dir.get(), "registry.bin", nullptr));
    g_setenv("GST_REGISTRY", registry.get(), TRUE);
}

[[noreturn]] void fail_start(const AppCore& core, const std::string& why) {
    std::fprintf(stderr, "%s : échec du démarrage de l'application : %s\n", core.manifest.product_name.c_str(),
                 why.c_str());
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

// Runs once, from the first idle turn of the loop: the manifest's windows, then the hook.
void start(AppCore& core) {
    for (const auto& declared : core.manifest.windows) {
        WindowSpec spec;
        spec.label = declared.label;
        spec.title = declared.title;
        spec.address = AppPath{declared.page};
        spec.width = declared.width;
        spec.height = declared.height;
        if (auto created = create_window(core, spec); !created) fail_start(core, created.error());
    }
    if (!core.setup) return;
    std::expected<void, std::string> result;
    try {
        result = core.setup(core.handle());
    } catch (const std::exception& error) {
        result = std::unexpected(std::string("exception : ") + error.what());
    } catch (...) {
        result = std::unexpected(std::string("exception inconnue"));
    }
    if (!result) fail_start(core, result.error());
}

}  // namespace
}  // namespace gtk

namespace detail {

AppCore::~AppCore() {
    // GTK may only be touched on its thread; elsewhere (the last handle dropped by a
    // worker) the widgets are left to the process's end rather than destroyed wrongly.
    if (!on_ui_thread()) {
        for (auto& [label, window] : windows) (void)window.release();
        return;
    }
    auto closing = std::move(windows);
    for (auto& [label, window] : closing) {
        if (window->destroy_handler != 0) {
            g_signal_handler_disconnect(window->window.get(), window->destroy_handler);
            window->destroy_handler = 0;
        }
        gtk_widget_destroy(GTK_WIDGET(window->window.get()));
    }
}

AppHandle AppCore::handle() { return HandleAccess::make(shared_from_this()); }

WindowState* AppCore::find_window(std::string_view label) {
    const auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
}

WebviewState* AppCore::find_webview(std::string_view label) {
    for (auto& [window_label, window] : windows) {
        if (window->webview && window->webview->label == label) return window->webview.get();
    }
    return nullptr;
}

WebviewState* AppCore::find_webview(WebKitWebView* view) {
    for (auto& [window_label, window] : windows) {
        if (window->webview && window->webview->view.get() == view) return window->webview.get();
    }
    return nullptr;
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

}  // namespace detail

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

std::expected<App, std::string> Builder::build(Manifest manifest) && {
    if (gtk::built_once.load()) {
        return std::unexpected(std::string("L'application est déjà construite : une seule par processus."));
    }
    if (auto checked = gtk::check_manifest(manifest); !checked) return std::unexpected(checked.error());
    auto permissions = Permissions::from_capabilities(manifest.capabilities);
    if (!permissions) return std::unexpected("Permissions des pages invalides : " + permissions.error());

    // The program name gives the windows their class, which desktop entries match.
    g_set_prgname(manifest.identifier.c_str());
    g_set_application_name(manifest.product_name.c_str());
    gtk::keep_media_registry_apart(manifest.identifier);
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string(
            "Aucun affichage disponible : la connexion à l'écran a échoué (DISPLAY ou WAYLAND_DISPLAY)."));
    }

    auto core = std::make_shared<detail::AppCore>();
    core->ui_thread = std::this_thread::get_id();
    core->permissions = std::move(*permissions);
    core->handler = std::move(handler_);
    core->setup = std::move(setup_);
    core->context = gtk::make_web_context(manifest);
    core->script_values.reset(jsc_context_new());
    if (default_menu_) core->menu = gtk::default_menu(manifest.product_name);
    core->manifest = std::move(manifest);
    gtk::register_local_scheme(*core);
    gtk::set_default_icon(core->manifest.default_window_icon);
    core->runtime = std::make_unique<TaskRuntime>();
    gtk::built_once.store(true);
    return App(std::move(core));
}

std::expected<App, std::string> Builder::build_with(std::expected<Manifest, std::string> (*produce)()) && {
    struct Work {
        std::expected<Manifest, std::string> (*produce)();
        std::optional<std::expected<Manifest, std::string>> manifest;
    } work{produce, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u << 20);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto& job = *static_cast<Work*>(data);
            job.manifest = job.produce();
            return nullptr;
        },
        &work);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        return std::unexpected("Impossible de préparer le manifeste de l'application : " +
                               std::string(std::strerror(started)));
    }
    pthread_join(thread, nullptr);
    if (!*work.manifest) return std::unexpected("Manifeste de l'application invalide : " + work.manifest->error());
    return std::move(*this).build(std::move(**work.manifest));
}

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return detail::HandleAccess::make(core_); }

void App::run() {
    auto& core = *core_;
    if (!core.on_ui_thread() || core.run_started) {
        std::fprintf(stderr, "%s : la boucle d'événements doit tourner une seule fois, sur le fil qui a construit "
                             "l'application.\n",
                     core.manifest.product_name.c_str());
        std::exit(EXIT_FAILURE);
    }
    core.run_started = true;
    gtk::post_to_ui([weak = std::weak_ptr(core_)] {
        if (auto app = weak.lock()) gtk::start(*app);
    });
    gtk_main();
    std::fflush(stdout);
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
    auto registered = core_->registered_window(label);
    if (!registered) return std::nullopt;
    return WindowHandle(core_, std::move(registered->window), std::move(registered->webviews));
}

std::expected<void, std::string> AppHandle::create_window(const WindowSpec& spec) const {
    if (!core_->on_ui_thread()) {
        return std::unexpected(std::string("Une fenêtre ne peut être créée que depuis le fil de l'interface."));
    }
    return gtk::create_window(*core_, spec);
}

std::expected<void, std::string> AppHandle::set_menu(const Menu& menu) const {
    if (!core_->on_ui_thread()) {
        return std::unexpected(std::string("Le menu ne peut être changé que depuis le fil de l'interface."));
    }
    if (auto valid = gtk::validate_menu(menu); !valid) return valid;
    core_->menu = menu;
    for (auto& [label, window] : core_->windows) gtk::install_menu_bar(*core_, *window);
    return {};
}

void AppHandle::on_menu_event(std::function<void(const AppHandle&, const MenuEvent&)> handler) const {
    core_->set_menu_handler(std::move(handler));
}

std::expected<void, std::string> AppHandle::emit(std::string_view event, nlohmann::json payload) const {
    if (!bridge::valid_event_name(event)) {
        return std::unexpected("Nom d'événement invalide : " + gtk::quote(event) + ".");
    }
    gtk::post_to_ui([weak = std::weak_ptr(core_), name = std::string(event), payload = std::move(payload)] {
        if (auto app = weak.lock()) gtk::emit_event(*app, bridge::ListenerScope::event, name, payload, std::nullopt);
    });
    return {};
}

TaskRuntime& AppHandle::runtime() const { return *core_->runtime; }

void AppHandle::post_to_ui(std::function<void()> job) const { gtk::post_to_ui(std::move(job)); }

// WebviewHandle and WindowHandle

WebviewHandle::WebviewHandle(std::shared_ptr<detail::AppCore> core, std::string label, std::string window_label)
    : core_(std::move(core)), label_(std::move(label)), window_label_(std::move(window_label)) {}

std::expected<void, std::string> WebviewHandle::navigate(const url::Url& address) const {
    if (!core_->registered_webview_window(label_)) {
        return std::unexpected("La webview " + gtk::quote(label_) + " n'existe plus.");
    }
    gtk::post_to_ui([weak = std::weak_ptr(core_), label = label_, href = address.href()] {
        auto app = weak.lock();
        if (!app) return;
        if (auto* webview = app->find_webview(label)) gtk::shell_load(*webview, href);
    });
    return {};
}

WindowHandle::WindowHandle(std::shared_ptr<detail::AppCore> core, std::string label, std::vector<std::string> webviews)
    : core_(std::move(core)), label_(std::move(label)), webviews_(std::move(webviews)) {}

std::expected<void, std::string> WindowHandle::set_title(std::string title) const {
    if (!core_->registered_window(label_)) {
        return std::unexpected("La fenêtre " + gtk::quote(label_) + " n'existe plus.");
    }
    gtk::post_to_ui([weak = std::weak_ptr(core_), label = label_, title = std::move(title)] {
        auto app = weak.lock();
        if (!app) return;
        if (auto* window = app->find_window(label)) gtk_window_set_title(window->window.get(), title.c_str());
    });
    return {};
}

}  // namespace kaldo::shell
