#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "kaldo/http/client.h"
#include "kaldo/shell/manifest.h"
#include "kaldo/shell/task_runtime.h"
#include "lib/app.h"
#include "shop/shop_config.h"

namespace kaldo::app {
namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

// The manifest's runtime form is built on a short-lived thread with a generous stack,
// joined at once, so a large manifest never depends on the main thread's stack size.
shell::Manifest produce_manifest() {
    struct Result {
        std::optional<std::expected<shell::Manifest, std::string>> manifest;
    } result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u << 20);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* out) -> void* {
            static_cast<Result*>(out)->manifest = shell::generated_manifest();
            return nullptr;
        },
        &result);
    pthread_attr_destroy(&attributes);
    if (started != 0) stop("Impossible de préparer le manifeste de l'application");
    pthread_join(thread, nullptr);
    if (!result.manifest || !*result.manifest) {
        stop("Manifeste de l'application invalide: " + (result.manifest ? result.manifest->error() : std::string()));
    }
    return std::move(**result.manifest);
}

}  // namespace

std::expected<void, std::string> setup(const shell::AppHandle& app) {
    if (auto opened = open_main_window(app); !opened) return opened;
    if (auto installed = install_shop_menu(app); !installed) return installed;
    // Off the main thread: the window comes first, and the folder may be slow to list.
    (void)app.runtime().spawn([folder = app.config_dir()] { shop::remove_abandoned_writes(folder); });
    // The first save would otherwise wait for the built-in roots to be parsed.
    (void)app.runtime().spawn([] { http::preload_builtin_roots(); });
    return {};
}

int run() {
    shell::Builder builder;
    builder.invoke_handler(dispatch).setup(setup);
    auto app = std::move(builder).build(produce_manifest());
    if (!app) stop("Erreur lors du lancement de l'application KALDO Desktop: " + app.error());
    app->run();
}

}  // namespace kaldo::app
