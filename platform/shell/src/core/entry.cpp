// The program's way in: builds the application over the platform's backend. Compiled into
// each backend's library rather than into the core, since it names the backend's factory,
// which the core's own tests replace with a backend of theirs.
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "core/app_core.h"

namespace kaldo::shell {
namespace {

std::atomic<bool> built_once{false};

}  // namespace

std::expected<App, std::string> Builder::build(Manifest manifest) && {
    if (built_once.load()) {
        return std::unexpected(std::string("L'application est déjà construite : une seule par processus."));
    }
    auto app = detail::HandleAccess::build(std::move(*this), std::move(manifest), &core::make_platform_backend);
    if (app) built_once.store(true);
    return app;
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

}  // namespace kaldo::shell
