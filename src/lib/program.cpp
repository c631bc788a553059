#include <cstdio>
#include <cstdlib>

#include "kaldo/http/client.h"
#include "kaldo/shell/task_runtime.h"
#include "lib/program.h"
#include "shop/shop_config.h"

namespace kaldo::app {

std::expected<void, std::string> setup(const shell::AppHandle& app) {
    if (auto opened = open_main_window(app); !opened) return opened;
    if (auto installed = install_shop_menu(app); !installed) return installed;
    // Off the main thread: the window comes first, and the folder may be slow to list.
    (void)app.runtime().spawn([folder = app.config_dir()] { shop::remove_abandoned_writes(folder); });
    // The first save would otherwise wait for the built-in roots to be parsed.
    (void)app.runtime().spawn([] { http::preload_builtin_roots(); });
    return {};
}

void run() {
    shell::Builder builder;
    builder.invoke_handler(dispatch).setup(setup);
    auto app = std::move(builder).build_generated();
    if (!app) {
        std::fprintf(stderr, "Erreur lors du lancement de l'application KALDO Desktop: %s\n", app.error().c_str());
        std::exit(EXIT_FAILURE);
    }
    app->run();
}

}  // namespace kaldo::app
