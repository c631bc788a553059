// Why the engine could not show a page, read from the error it reports: the network's
// errors (GIO's, the resolver's, TLS's, the HTTP library's) and the engine's own, told
// apart by their domains' names, and the flags of a refused certificate. Pure: no engine,
// no display.
#pragma once

#include <gio/gio.h>

#include "core/failure_page.h"

namespace kaldo::shell {

// `network_available`: what the system's network monitor says now, which tells a missing
// network from a missing name or a server that does not answer.
[[nodiscard]] LoadFailure load_failure_of(const GError* error, bool network_available);

[[nodiscard]] CertificateProblem certificate_problem_of(GTlsCertificateFlags flags) noexcept;

}  // namespace kaldo::shell
