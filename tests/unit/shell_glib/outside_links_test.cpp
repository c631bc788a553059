// Where links that leave the shop go, decided by the GLib layer's rules over the facts the
// engine gives (the engine and the desktop's launcher are what the e2e flow "outside_links"
// runs).
#include "glib/outside_links.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace kaldo::shell::glib {
namespace {

using Clock = OutsideLinks::Clock;

// Tests how an address is reduced to its site and scheme, and how OutsideLinks uses them to choose
// between the engine, the same view, the desktop and nowhere. An OutsideLinks object keeps, for
// each webview name, the shop opened and the last press, and it limits how often links go to the
// desktop. The tests feed it these events and then ask decide for a way. Time is passed in as an
// argument, so expiry is tested without waiting.
TEST(SiteOf, IsTheRegistrableDomainOfTheHost) {
    struct Case {
        std::string_view address;
        std::string_view site;
    };
    for (const auto& [address, site] : std::to_array<Case>({
             {"https://ma-boutique.kaldo.app/caisse", "kaldo.app"},
             {"https://KALDO.app/", "kaldo.app"},
             {"https://www.boutique.co.uk/", "boutique.co.uk"},
             {"https://paiement.banque.fr:8443/3ds?x=1", "banque.fr"},
             // A suffix the list does not know: only the host itself is its site.
             {"https://paiement.banque.test/", "paiement.banque.test"},
             {"https://127.0.0.1/", "127.0.0.1"},
             {"https://localhost/", "localhost"},
             {"mailto:caisse@kaldo.app", ""},
             {"pas une adresse", ""},
         })) {
        EXPECT_EQ(site_of(address), site) << address;
    }
}

TEST(SchemeOf, IsTheSchemeInLowerCase) {
    EXPECT_EQ(scheme_of("MailTo:x@y"), "mailto");
    EXPECT_EQ(scheme_of("https://a/"), "https");
    // Digits, "+" and "-" are allowed after the first character, which must be a letter. A slash
    // before the colon means a path, so "/chemin:x" has no scheme.
    EXPECT_EQ(scheme_of("x-caisse+1:abc"), "x-caisse+1");
    EXPECT_EQ(scheme_of("/chemin:x"), "");
    EXPECT_EQ(scheme_of(":x"), "");
    EXPECT_EQ(scheme_of("1a:x"), "");
}

struct WayCase {
    std::string_view what;
    // Filled by position in the table below: the address, then whether it is a link, has a user
    // action, is a redirect, asks for a new window and comes from the local page. Flags left out
    // are false.
    LinkRequest request;
    LinkWay way;
};

// Its site is "kaldo.app", so another shop under that domain does not count as outside.
constexpr std::string_view shop = "https://ma-boutique.kaldo.app/";

// With a fresh press for each case: what the address and the engine's facts decide.
TEST(OutsideLinks, SendsEachRequestWhereTheRulesSay) {
    const auto now = Clock::now();
    // The kind of request matters as much as the address. A clicked link to another site leaves
    // for the desktop, but a redirect, a form or a script going there stays in the engine, as a
    // payment step needs. Schemes such as mailto go to the desktop on a user action, or nowhere. A
    // new window is never left to the engine: it opens in place, goes to the desktop or goes
    // nowhere.
    for (const auto& [what, request, way] : std::to_array<WayCase>({
             {"link to the shop", {"https://ma-boutique.kaldo.app/ventes", true, true}, LinkWay::engine},
             {"link to another shop of the domain", {"https://autre.kaldo.app/", true, true}, LinkWay::engine},
             {"link to another site", {"https://banque.test/", true, true}, LinkWay::desktop},
             {"plain http link to another site", {"http://banque.test/", true, true}, LinkWay::desktop},
             {"link to another site, no user action", {"https://banque.test/", true, false}, LinkWay::engine},
             {"redirect to another site", {"https://banque.test/3ds", true, true, true}, LinkWay::engine},
             {"form to another site", {"https://banque.test/3ds", false, true}, LinkWay::engine},
             {"script to another site", {"https://banque.test/", false, false}, LinkWay::engine},
             {"mailto link", {"mailto:caisse@kaldo.app", true, true}, LinkWay::desktop},
             {"tel from a click's script", {"tel:+33100000000", false, true}, LinkWay::desktop},
             {"mailto without a user action", {"mailto:caisse@kaldo.app", false, false}, LinkWay::nowhere},
             {"redirect to sms", {"sms:+33100000000", false, true, true}, LinkWay::nowhere},
             {"ftp link", {"ftp://banque.test/f", true, true}, LinkWay::desktop},
             {"new window of the shop", {"https://ma-boutique.kaldo.app/ticket", true, true, false, true}, LinkWay::in_place},
             {"new window of another site", {"https://banque.test/", true, true, false, true}, LinkWay::desktop},
             {"new window without a user action", {"https://ma-boutique.kaldo.app/", false, false, false, true}, LinkWay::nowhere},
             {"new window of mailto", {"mailto:x@y", false, true, false, true}, LinkWay::desktop},
             {"new window of about:blank", {"about:blank", false, true, false, true}, LinkWay::nowhere},
             {"file link", {"file:///etc/passwd", true, true}, LinkWay::engine},
             {"javascript link", {"javascript:alert(1)", true, true}, LinkWay::engine},
             {"data link", {"data:text/html,x", true, true}, LinkWay::engine},
             {"blob new window", {"blob:https://ma-boutique.kaldo.app/1", false, true, false, true}, LinkWay::nowhere},
             {"local page link", {"kaldo://localhost/", true, true, false, false, true}, LinkWay::engine},
             {"local page new window", {"kaldo://localhost/", true, true, false, true, true}, LinkWay::nowhere},
         })) {
        // A new object for each case, because a link handed to the desktop spends the press and
        // counts against the budget of the minute.
        OutsideLinks links;
        links.shop_opened("main", shop);
        links.user_pressed("main", now);
        EXPECT_EQ(links.decide("main", request, now), way) << what;
    }
}

TEST(OutsideLinks, HandsOnlyWhatAFreshPressAllows) {
    const auto now = Clock::now();
    const LinkRequest mail{"mailto:caisse@kaldo.app", true, true};
    OutsideLinks links;
    links.shop_opened("main", shop);
    EXPECT_EQ(links.decide("main", mail, now), LinkWay::nowhere) << "no press yet";
    links.user_pressed("main", now);
    EXPECT_EQ(links.decide("other", mail, now), LinkWay::nowhere) << "a press in another webview";
    // One second past the lifetime of the press, so the same request now fails on age alone.
    EXPECT_EQ(links.decide("main", mail, now + OutsideLinks::press_lasts + std::chrono::seconds(1)),
              LinkWay::nowhere)
        << "a press too old";
    // Pressed again at the same instant, so the next two calls differ only in that the first one
    // spends the press.
    links.user_pressed("main", now);
    EXPECT_EQ(links.decide("main", mail, now + std::chrono::seconds(1)), LinkWay::desktop);
    EXPECT_EQ(links.decide("main", mail, now + std::chrono::seconds(1)), LinkWay::nowhere) << "one press, one";
}

TEST(OutsideLinks, HandsAFewInAMinuteAtMost) {
    const auto start = Clock::now();
    const LinkRequest link{"https://banque.test/", true, true};
    OutsideLinks links;
    links.shop_opened("main", shop);
    auto now = start;
    // Each round has its own press, so the count of links is what grows. The clock moves one
    // second a round.
    for (std::size_t n = 0; n < OutsideLinks::most_per_minute; ++n, now += std::chrono::seconds(1)) {
        links.user_pressed("main", now);
        EXPECT_EQ(links.decide("main", link, now), LinkWay::desktop) << n;
    }
    // A fresh press is given here too, so that only the budget can be the reason for the refusal.
    links.user_pressed("main", now);
    EXPECT_EQ(links.decide("main", link, now), LinkWay::nowhere) << "over the minute's budget";
    // Counted from the start and not from now: the first link, handed over at the start, is then
    // 61 seconds old and has left the minute.
    links.user_pressed("main", start + std::chrono::seconds(61));
    EXPECT_EQ(links.decide("main", link, start + std::chrono::seconds(61)), LinkWay::desktop) << "a minute later";
}

TEST(OutsideLinks, TheShopIsWhatTheShellOrTheLocalPageOpened) {
    const auto now = Clock::now();
    const LinkRequest to_kaldo{"https://autre.kaldo.app/", true, true};
    OutsideLinks links;
    links.user_pressed("main", now);
    EXPECT_EQ(links.decide("main", to_kaldo, now), LinkWay::desktop) << "no shop known: every site is another";
    links.shop_opened("main", "kaldo://localhost/index.html");
    // The decision above spent the earlier press, so each further trip to the desktop needs a new
    // one.
    links.user_pressed("main", now);
    EXPECT_EQ(links.decide("main", to_kaldo, now), LinkWay::desktop) << "the local page is no shop's site";
    links.shop_opened("main", "https://ma-boutique.kaldo.app/");
    // No press comes before this call: a link that stays in the engine does not need one.
    EXPECT_EQ(links.decide("main", to_kaldo, now), LinkWay::engine);
    // Opening another shop replaces the former one, so "kaldo.app" is outside again.
    links.shop_opened("main", "https://www.boutique.co.uk/");
    links.user_pressed("main", now);
    EXPECT_EQ(links.decide("main", to_kaldo, now), LinkWay::desktop) << "after a change of shop";
    links.webview_gone("main");
    links.user_pressed("main", now);
    // The very address that was the shop before webview_gone is now treated as another site, so a
    // webview that reuses the name "main" inherits nothing.
    EXPECT_EQ(links.decide("main", {"https://www.boutique.co.uk/", true, true}, now), LinkWay::desktop)
        << "a webview gone forgets its shop";
}

}  // namespace
}  // namespace kaldo::shell::glib
