// The engine's errors read as the shell's failures: each domain the engine reports a
// failed load in, with and without a network, and the flags of a refused certificate.
#include "glib/load_failure.h"

#include <gtest/gtest.h>

#include <array>

namespace kaldo::shell {
namespace {

// Checks two translations with tables of cases: from a GError to a LoadFailure, and from GIO's
// certificate flags to a CertificateProblem. Errors are built by hand, so neither a network nor
// the engine is needed. This helper makes the domain of an engine error from its name; GLib keeps
// the pointer without copying the text, so the name must last as long as the process, as the
// literals here do.
GQuark engine(const char* name) { return g_quark_from_static_string(name); }

TEST(LoadFailure, EachErrorOfTheEngineHasItsCause) {
    struct Case {
        const char* what;
        GQuark domain;
        int code;
        // The expected result when load_failure_of is told that a network is present; the next
        // field is for the same error without one.
        LoadFailure with_network;
        LoadFailure without_network;
    };
    // Without a network, vague errors such as a time limit, an unknown name or a transport failure
    // become no_network. A refused connection or a bad certificate keeps its cause, since
    // something did answer. Results of none are loads that stopped without a failure to show, such
    // as a cancelled one. An unknown domain falls to other.
    const std::array cases = {
        Case{"refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::refused, LoadFailure::refused},
        Case{"no route", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailure::no_network, LoadFailure::no_network},
        Case{"host unreachable", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, LoadFailure::other, LoadFailure::no_network},
        Case{"time limit", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadFailure::timed_out, LoadFailure::no_network},
        Case{"reset", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, LoadFailure::other, LoadFailure::other},
        Case{"cancelled by GIO", G_IO_ERROR, G_IO_ERROR_CANCELLED, LoadFailure::none, LoadFailure::none},
        Case{"no such name", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::name_not_found, LoadFailure::no_network},
        Case{"no name server", G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadFailure::name_not_found,
             LoadFailure::no_network},
        Case{"bad certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::certificate, LoadFailure::certificate},
        Case{"not TLS", G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, LoadFailure::other, LoadFailure::other},
        Case{"engine: cancelled", engine("WebKitNetworkError"), 302, LoadFailure::none, LoadFailure::none},
        Case{"engine: failed", engine("WebKitNetworkError"), 399, LoadFailure::other, LoadFailure::no_network},
        Case{"engine: transport", engine("WebKitNetworkError"), 300, LoadFailure::other, LoadFailure::no_network},
        Case{"engine: unknown scheme", engine("WebKitNetworkError"), 301, LoadFailure::none, LoadFailure::none},
        Case{"engine: no such file", engine("WebKitNetworkError"), 303, LoadFailure::none, LoadFailure::none},
        Case{"engine: policy changed", engine("WebKitPolicyError"), 102, LoadFailure::none, LoadFailure::none},
        Case{"engine: plug-in takes over", engine("WebKitPluginError"), 204, LoadFailure::none, LoadFailure::none},
        Case{"engine: download", engine("WebKitDownloadError"), 400, LoadFailure::none, LoadFailure::none},
        Case{"HTTP library: too many redirections", engine("soup-session-error-quark"), 2, LoadFailure::other, LoadFailure::other},
    };
    for (const auto& [what, domain, code, with_network, without_network] : cases) {
        // The error is built once and read twice, which also shows that load_failure_of does not
        // free it: the test still owns it and frees it below.
        GError* error = g_error_new_literal(domain, code, "message");
        EXPECT_EQ(load_failure_of(error, true), with_network) << what;
        EXPECT_EQ(load_failure_of(error, false), without_network) << what;
        g_error_free(error);
    }
    // No error at all is no failure.
    EXPECT_EQ(load_failure_of(nullptr, true), LoadFailure::none);
}

TEST(LoadFailure, ACertificateIsRefusedForItsMostTellingFlaw) {
    struct Case {
        // A set of bits, so one certificate can carry several flaws at once while a single problem
        // is reported.
        GTlsCertificateFlags flags;
        CertificateProblem problem;
    };
    // The combined cases fix the order of precedence: a wrong name wins over expiry, and so does
    // an unknown authority. An expired certificate for another name thus gives other_name. An
    // empty set still gives a problem, other, because the certificate was refused all the same.
    constexpr std::array cases = {
        Case{G_TLS_CERTIFICATE_BAD_IDENTITY, CertificateProblem::other_name},
        Case{G_TLS_CERTIFICATE_EXPIRED, CertificateProblem::expired},
        Case{G_TLS_CERTIFICATE_UNKNOWN_CA, CertificateProblem::unknown_authority},
        Case{G_TLS_CERTIFICATE_NOT_ACTIVATED, CertificateProblem::not_yet_valid},
        Case{G_TLS_CERTIFICATE_REVOKED, CertificateProblem::revoked},
        Case{G_TLS_CERTIFICATE_INSECURE, CertificateProblem::insecure},
        Case{G_TLS_CERTIFICATE_GENERIC_ERROR, CertificateProblem::other},
        Case{GTlsCertificateFlags(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED), CertificateProblem::unknown_authority},
        Case{GTlsCertificateFlags(G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_BAD_IDENTITY), CertificateProblem::other_name},
        Case{GTlsCertificateFlags{}, CertificateProblem::other},
    };
    // The flags are printed as a number, so a failing combination can be read bit by bit.
    for (const auto& [flags, problem] : cases) EXPECT_EQ(certificate_problem_of(flags), problem) << unsigned(flags);
}

}  // namespace
}  // namespace kaldo::shell
