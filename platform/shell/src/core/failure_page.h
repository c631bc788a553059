// The shell's own page for when the page asked for cannot be shown: why, in French, the
// address it stands in for, and how soon to try that address again. It lies on the local
// page scheme under a host of its own (failure_origin), so that the navigation policy
// keeps remote pages from it as from the embedded pages, while it is no embedded page: it
// never gets a page key, so its calls are remote content's, which may call no command.
// Pure: no toolkit, no clock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kaldo::shell {

// Why a main-frame load ended without a page to show.
enum class LoadFailure {
    none,  // nothing to show: cancelled, replaced by another load, turned into a download
    no_network,
    name_not_found,
    refused,
    timed_out,
    certificate,
    other,    // the connection failed in another way
    crashed,  // the page's process died more often than the shell reloads it
};

// Why a certificate was refused, the most telling reason first when there are several.
enum class CertificateProblem { none,
                                unknown_authority,
                                other_name,
                                expired,
                                not_yet_valid,
                                revoked,
                                insecure,
                                other };

inline constexpr std::string_view failure_origin = "kaldo://failure";

// The address of the page that stands for a failure of that kind: one that retries by
// itself for the network's failures, one that waits for the user after repeated crashes.
[[nodiscard]] std::string failure_page_address(LoadFailure failure);

// Whether the main-frame address (as the engine reports it) is the shell's failure page,
// and whether that page is one that retries by itself.
[[nodiscard]] bool is_failure_page(std::string_view address) noexcept;
[[nodiscard]] bool failure_page_retries(std::string_view address) noexcept;

// The sentence that names the host and the cause; `host` empty: the shell's own page.
[[nodiscard]] std::string failure_sentence(LoadFailure failure, CertificateProblem certificate, std::string_view host);

// The whole page, in French, with its "Réessayer" button (which reloads the page: the
// shell takes a reload of its failure page as a new try of the address it stands for).
[[nodiscard]] std::string failure_page_html(LoadFailure failure, CertificateProblem certificate, std::string_view host);

// The policy that the page is served with: its own style and script, nothing else.
inline constexpr std::string_view failure_page_policy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; form-action 'none'; "
    "frame-ancestors 'none'; base-uri 'none'";

// The delays between automatic tries: soon at first, as most outages of a till's network
// or of a shop's server end within seconds, then less often, so that a shop's server
// that is down for long is asked twice a minute by each till and no more.
class RetryBackoff {
public:
    static constexpr std::chrono::seconds first{2};
    static constexpr std::chrono::seconds longest{30};

    // The delay before the next try; each call doubles the next one, up to `longest`.
    [[nodiscard]] std::chrono::seconds next() noexcept;
    // Back to `first`: a page was shown, or the network came back.
    void reset() noexcept { tries_ = 0; }

private:
    std::size_t tries_ = 0;
};

}  // namespace kaldo::shell
