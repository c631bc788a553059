// The shell's failure page: its addresses, its sentences, and the delays of its tries.
#include "core/failure_page.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "bridge/caller.h"
#include "core/navigation.h"

namespace kaldo::shell {
namespace {

// Pins down what the failure page shows and when it tries again. An address is built from the
// LoadFailure and must be recognised as a failure page, yet never as an embedded page; the same
// failure, with the certificate problem and the host, yields a French sentence that the HTML
// repeats. The host is escaped on its way into that HTML. RetryBackoff supplies the growing delays
// between tries and starts over after reset.
TEST(FailurePage, LiesOnTheLocalSchemeButIsNoEmbeddedPage) {
    for (const auto failure : {LoadFailure::refused, LoadFailure::crashed}) {
        const auto address = failure_page_address(failure);
        EXPECT_TRUE(is_local_scheme(address)) << address;
        EXPECT_FALSE(bridge::is_local_address(address)) << address << ": it would get a page key";
        EXPECT_FALSE(bridge::asset_path_of(address).has_value()) << address;
        EXPECT_TRUE(is_failure_page(address)) << address;
    }
    EXPECT_TRUE(failure_page_retries(failure_page_address(LoadFailure::no_network)));
    EXPECT_FALSE(failure_page_retries(failure_page_address(LoadFailure::crashed))) << "a page that crashes is tried by the user";
    struct Case {
        std::string_view address;
        bool failure;
    };
    // A fragment after the name is tolerated, but the host must be exactly "failure" and a page
    // name must follow it. The "failurex" row catches a comparison that only looks at how the
    // address begins.
    constexpr std::array cases = {
        Case{"kaldo://failure/connexion", true},
        Case{"kaldo://failure/connexion#x", true},
        Case{"kaldo://failure/arret", true},
        Case{"kaldo://failure/", false},
        Case{"kaldo://failure", false},
        Case{"kaldo://failurex/connexion", false},
        Case{"kaldo://localhost/connexion", false},
        Case{"https://failure/connexion", false},
        Case{"", false},
    };
    for (const auto& [address, failure] : cases) EXPECT_EQ(is_failure_page(address), failure) << address;
}

TEST(FailurePage, SaysTheCauseAndTheHostInFrench) {
    constexpr std::string_view host = "maboutique.kaldo.app";
    struct Case {
        LoadFailure failure;
        CertificateProblem certificate;
        std::string_view sentence;
    };
    // The certificate problem matters only beside LoadFailure::certificate, so the other rows
    // leave it at its default value.
    constexpr std::array cases = {
        Case{LoadFailure::no_network, {}, "Cet ordinateur n'est pas relié au réseau : maboutique.kaldo.app ne peut pas être joint."},
        Case{LoadFailure::name_not_found, {}, "Le nom maboutique.kaldo.app est introuvable sur le réseau."},
        Case{LoadFailure::refused, {}, "Le serveur maboutique.kaldo.app a refusé la connexion."},
        Case{LoadFailure::timed_out, {}, "Le serveur maboutique.kaldo.app n'a pas répondu à temps."},
        Case{LoadFailure::other, {}, "La connexion au serveur maboutique.kaldo.app a échoué."},
        Case{LoadFailure::certificate, CertificateProblem::expired,
             "Le certificat du serveur maboutique.kaldo.app a été refusé : il a expiré."},
        Case{LoadFailure::certificate, CertificateProblem::other_name,
             "Le certificat du serveur maboutique.kaldo.app a été refusé : il est établi pour un autre nom."},
        Case{LoadFailure::certificate, CertificateProblem::unknown_authority,
             "Le certificat du serveur maboutique.kaldo.app a été refusé : il n'est pas délivré par une autorité reconnue."},
        Case{LoadFailure::certificate, CertificateProblem::other,
             "Le certificat du serveur maboutique.kaldo.app a été refusé : il n'est pas valable."},
        Case{LoadFailure::crashed, {}, "La page de maboutique.kaldo.app s'est fermée plusieurs fois de suite."},
    };
    for (const auto& [failure, certificate, sentence] : cases) {
        EXPECT_EQ(failure_sentence(failure, certificate, host), sentence);
        const auto html = failure_page_html(failure, certificate, host);
        // The sentence must appear letter for letter, apostrophes included. Only the host may be
        // escaped: escaping the whole sentence would turn "n'est" into "n&#39;est" and this search
        // would fail.
        EXPECT_NE(html.find(sentence), std::string::npos) << sentence;
        EXPECT_NE(html.find("Réessayer"), std::string::npos);
        EXPECT_NE(html.find("lang=\"fr\""), std::string::npos);
    }
    // With no host to name, the sentence is reworded rather than left with a gap.
    EXPECT_EQ(failure_sentence(LoadFailure::crashed, {}, ""), "La page s'est fermée plusieurs fois de suite.");
    EXPECT_NE(failure_page_html(LoadFailure::crashed, {}, host).find("Le site du magasin s'est arrêté plusieurs fois"),
              std::string::npos);
    // The heading about the site having stopped belongs to crashes alone; a refused connection
    // must not carry it.
    EXPECT_EQ(failure_page_html(LoadFailure::refused, {}, host).find("s'est arrêté"), std::string::npos);
}

TEST(FailurePage, TheHostIsTextNotMarkup) {
    const auto html = failure_page_html(LoadFailure::refused, {}, "<img src=x onerror=alert(1)>&\"'");
    EXPECT_EQ(html.find("<img"), std::string::npos);
    // An ampersand must be escaped before, or in the same pass as, the other characters; done
    // afterwards, "&lt;" would become "&amp;lt;".
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;&amp;&quot;&#39;"), std::string::npos);
}

TEST(RetryBackoff, SoonAtFirstThenLessOftenUpToHalfAMinute) {
    RetryBackoff backoff;
    std::vector<long> delays;
    for (int i = 0; i < 9; ++i) delays.push_back(static_cast<long>(backoff.next().count()));
    // Each delay doubles the one before until 32 would pass the limit, where it is held at 30.
    EXPECT_EQ(delays, (std::vector<long>{2, 4, 8, 16, 30, 30, 30, 30, 30}));
    backoff.reset();
    EXPECT_EQ(backoff.next().count(), 2);
    EXPECT_EQ(backoff.next().count(), 4);
    // However long the outage, the delay stays the longest.
    for (int i = 0; i < 1000; ++i) (void)backoff.next();
    // A delay that went on doubling behind the limit would overflow a 64-bit count after some
    // sixty calls, so a thousand calls show that the stored value is held too.
    EXPECT_EQ(backoff.next(), RetryBackoff::longest);
}

}  // namespace
}  // namespace kaldo::shell
