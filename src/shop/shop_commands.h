// The two commands through which the selection page reads and saves the shop.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kaldo/http/client.h"
#include "shop/shop_config.h"

namespace kaldo::shell {
class TaskRuntime;
}

namespace kaldo::shop {

// null, or the stored shop host as a JSON string. Never fails. Runs on the caller's
// thread and does no network work.
[[nodiscard]] nlohmann::json get_shop_config(const ConfigFolder& folder);

// The answer of one save: the shop address, or the text the page is to show.
using SaveDone = std::function<void(std::expected<nlohmann::json, std::string> answer)>;
using FolderLookup = std::function<ConfigFolder()>;

// The answer of a save that found the task runtime stopping.
inline constexpr std::string_view stopped_runtime_sentence = "Erreur réseau interne: le moteur de tâches s'arrête";

// Reads `subdomain` from `args`, applies the host rules, probes the shop's site and
// stores the host, as a chain of steps on `runtime`: no thread waits while the probe is
// in flight. `done` runs at most once: when the runtime takes the task, on a worker after
// this call has returned; when the runtime is stopping and takes no task, inside this
// call, on the caller's thread, with stopped_runtime_sentence. A runtime that stops while
// the probe is in flight drops `done` unrun (see probe.h).
// Nothing is written unless the probe succeeded, which runs with `client` (the program
// passes the default configuration with the desktop's proxy settings as the resolver).
void save_shop_config(nlohmann::json args, FolderLookup folder, shell::TaskRuntime& runtime, SaveDone done,
                      http::ClientConfig client = {});

}  // namespace kaldo::shop
