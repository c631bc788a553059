// The engine's errors read as the shell's failures (see load_failure.h).
#include "glib/load_failure.h"

#include <string_view>

namespace kaldo::shell {
namespace {

// The engine's own domains, by the names it registers them under (its headers are not
// this layer's to include); their codes as the engine's headers number them.
constexpr std::string_view engine_network_domain = "WebKitNetworkError";
constexpr int engine_network_failed = 399;
constexpr int engine_network_transport = 300;
constexpr int engine_network_cancelled = 302;
constexpr std::string_view engine_domain_prefix = "WebKit";

LoadFailure gio_failure(int code, bool network_available) {
    switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED: return LoadFailure::refused;
    case G_IO_ERROR_NETWORK_UNREACHABLE: return LoadFailure::no_network;
    case G_IO_ERROR_HOST_UNREACHABLE: return network_available ? LoadFailure::other : LoadFailure::no_network;
    case G_IO_ERROR_TIMED_OUT: return network_available ? LoadFailure::timed_out : LoadFailure::no_network;
    case G_IO_ERROR_CANCELLED: return LoadFailure::none;
    default: break;
    }
    return LoadFailure::other;
}

}  // namespace

LoadFailure load_failure_of(const GError* error, bool network_available) {
    if (error == nullptr) return LoadFailure::none;
    const std::string_view domain = g_quark_to_string(error->domain);
    if (error->domain == G_IO_ERROR) return gio_failure(error->code, network_available);
    // Without a network no name can be looked up: that is what the user must hear of.
    if (error->domain == G_RESOLVER_ERROR) return network_available ? LoadFailure::name_not_found : LoadFailure::no_network;
    if (error->domain == G_TLS_ERROR) {
        return error->code == G_TLS_ERROR_BAD_CERTIFICATE ? LoadFailure::certificate : LoadFailure::other;
    }
    if (domain == engine_network_domain) {
        switch (error->code) {
        case engine_network_cancelled: return LoadFailure::none;
        case engine_network_failed:
        case engine_network_transport: return network_available ? LoadFailure::other : LoadFailure::no_network;
        default: break;
        }
        // An address of a scheme the engine cannot load, a file that is not there: no
        // connection failed, and there is nothing to try again.
        return LoadFailure::none;
    }
    // The engine's other domains: a load it stopped on purpose (a policy, a download, a
    // plug-in or a player taking over), not a page that failed.
    if (domain.starts_with(engine_domain_prefix)) return LoadFailure::none;
    // The HTTP library's own (a broken answer, too many redirections) and any other.
    return LoadFailure::other;
}

CertificateProblem certificate_problem_of(GTlsCertificateFlags flags) noexcept {
    struct Reading {
        GTlsCertificateFlags flag;
        CertificateProblem problem;
    };
    // The most telling first: a certificate of an unknown authority may claim anything else.
    static constexpr Reading readings[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, CertificateProblem::unknown_authority},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, CertificateProblem::other_name},
        {G_TLS_CERTIFICATE_EXPIRED, CertificateProblem::expired},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, CertificateProblem::not_yet_valid},
        {G_TLS_CERTIFICATE_REVOKED, CertificateProblem::revoked},
        {G_TLS_CERTIFICATE_INSECURE, CertificateProblem::insecure},
    };
    for (const auto& [flag, problem] : readings) {
        if ((flags & flag) != 0) return problem;
    }
    return CertificateProblem::other;
}

}  // namespace kaldo::shell
