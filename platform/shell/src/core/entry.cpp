// The program's way in: builds the application over the platform's backend. Compiled into
// each backend's library rather than into the core, since it names the backend's factory,
// which the core's own tests replace with a backend of theirs.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/app_core.h"
#include "core/single_instance.h"
#include "kaldo/shell/paths.h"

namespace kaldo::shell {
namespace {

std::atomic<bool> built_once{false};

void warn(const Manifest& manifest, const std::string& what) {
    std::fprintf(stderr, "%s : %s\n", manifest.product_name.c_str(), what.c_str());
}

// One program per user (core/single_instance.h: a lock and a socket, no session bus),
// decided before the toolkit and the engine start: a second start costs a few system
// calls, shows nothing and writes nothing. When it finds the first one it asks for its
// window and ends the process with status 0. A guard that cannot be set up (a folder of
// another user in the way) does not keep the program from starting.
std::expected<std::unique_ptr<core::InstanceGuard>, std::string> claim_instance_for_user(const Manifest& manifest) {
    auto runtime = user_runtime_dir();
    if (!runtime) {
        warn(manifest, "aucun dossier d'exécution de l'utilisateur : un second lancement ouvrira une autre fenêtre.");
        return nullptr;
    }
    // Not the identifier alone: without XDG_RUNTIME_DIR the runtime folder is the cache
    // folder, where the engine's cache has that name.
    auto claim = core::claim_instance(*runtime / (manifest.identifier + ".instance"));
    using Outcome = core::InstanceClaim::Outcome;
    switch (claim.outcome) {
    case Outcome::raised:
        std::fflush(stdout);
        std::exit(EXIT_SUCCESS);
    case Outcome::unanswered:
        return std::unexpected(manifest.product_name + " est déjà ouvert pour cet utilisateur, mais sa fenêtre n'a pas pu être ramenée au premier plan : " + claim.problem);
    case Outcome::unguarded:
        warn(manifest, "un second lancement ouvrira une autre fenêtre : " + claim.problem);
        return nullptr;
    case Outcome::first:
        break;
    }
    if (!claim.problem.empty()) warn(manifest, "un second lancement ne pourra pas ramener cette fenêtre au premier plan : " + claim.problem);
    return std::move(claim.guard);
}

}  // namespace

std::expected<App, std::string> Builder::build(Manifest manifest) && {
    if (built_once.load()) {
        return std::unexpected(std::string("L'application est déjà construite : une seule par processus."));
    }
    // The identifier names the guard's folder: checked before it is used.
    if (auto checked = core::check_manifest(manifest); !checked) return std::unexpected(checked.error());
    auto instance = claim_instance_for_user(manifest);
    if (!instance) return std::unexpected(instance.error());
    auto app = core::HandleAccess::build(std::move(*this), std::move(manifest), &core::make_platform_backend);
    if (!app) return app;
    built_once.store(true);
    core::HandleAccess::core(app->handle())->keep_instance(std::move(*instance));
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
