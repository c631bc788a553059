// The reachability check run before a shop is stored: one HTTPS GET to the shop's
// address, its outcome turned into success or a French sentence naming the address.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "kaldo/http/client.h"

namespace kaldo::shell {
class TaskRuntime;
}

namespace kaldo::shop {

using ReachableDone = std::function<void(std::expected<void, std::string> reachable)>;

// Sends one GET to `address` ("https://" and the shop host) through a client built for
// this check alone from `config` (the program passes the default configuration: 8 s
// from start to final head, at most 10 redirects, the built-in roots; with the desktop's
// proxy settings as the resolver), and returns at
// once. `done` runs exactly once, later, on a worker of `runtime`, never inside this
// call; no thread waits while the request is in flight. Success for any final status
// below 500; otherwise one of:
//   "{address} a répondu avec une erreur serveur (503 Service Unavailable)."
//   "Impossible de joindre {address} : {description}"  (no response: the client's line)
//   "Erreur réseau interne: {description}"               (the client cannot be built)
// where {address} is `address` exactly as given. `runtime` must outlive the check; if it
// stops taking jobs first, `done` is dropped unrun.
void check_shop_reachable(std::string address, shell::TaskRuntime& runtime, ReachableDone done,
                          http::ClientConfig config = {});

}  // namespace kaldo::shop
