// The navigation policy and the reload budget, as the engine's questions and a clock of
// the test's own drive them.
#include "core/navigation.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace kaldo::shell {
namespace {

using namespace std::chrono_literals;
using Cause = NavigationCause;

// Checks three rules: remote addresses pass, a local address needs a matching shell_load() or must
// be a reload of the page shown, and reloads are rationed over a sliding minute. A
// NavigationPolicy keeps state between calls: shell_load() adds an expected load, allow() answers
// one question and may use a load up, and pending() counts what is left. The order of calls inside
// a test therefore matters. The second argument of allow() is the address currently shown, empty
// when there is none.
constexpr std::string_view index_page = "kaldo://localhost/index.html";
constexpr std::string_view shop = "https://maboutique.kaldo.app/";

// The two false values mean neither a redirect nor a new window. Tests that need one of these
// build a Navigation themselves, with the redirect flag first.
Navigation to(std::string_view address, Cause cause = Cause::other) { return Navigation{address, cause, false, false}; }

TEST(LocalScheme, IsTheSchemeWhateverTheHostOrCase) {
    struct Case {
        std::string_view address;
        bool local;
    };
    // The colon ends the scheme, so "kaldo:index.html" is local without any slashes, while "kaldo"
    // alone, the longer "kaldox" and the shorter "kald" are not.
    constexpr std::array cases = {
        Case{"kaldo://localhost/index.html", true},
        Case{"kaldo://elsewhere/x", true},
        Case{"KALDO://localhost/", true},
        Case{"kaldo:index.html", true},
        Case{"kaldox://localhost/", false},
        Case{"https://kaldo.app/", false},
        Case{"kald://localhost/", false},
        Case{"kaldo", false},
        Case{"", false},
        Case{"about:blank", false},
    };
    for (const auto& [address, local] : cases) EXPECT_EQ(is_local_scheme(address), local) << address;
}

TEST(NavigationPolicy, RemoteAddressesAreTheEnginesWhateverTheCause) {
    NavigationPolicy policy;
    for (const auto cause : {Cause::other, Cause::link, Cause::form, Cause::back_forward, Cause::reload,
                             Cause::form_resubmission}) {
        EXPECT_TRUE(policy.allow(to(shop, cause), index_page));
        // Both flags set and nothing shown is the least favourable question, and a remote address
        // still passes with no load announced.
        EXPECT_TRUE(policy.allow(Navigation{shop, cause, true, true}, ""));
    }
}

TEST(NavigationPolicy, NothingReachesTheLocalSchemeUnlessTheShellAskedForIt) {
    struct Case {
        const char* name;
        Navigation navigation;
    };
    const std::array cases = {
        Case{"location or a drop", to(index_page)},
        Case{"another host of the scheme", to("kaldo://evil/index.html")},
        Case{"a link", to(index_page, Cause::link)},
        Case{"a form", to(index_page, Cause::form)},
        Case{"history", to(index_page, Cause::back_forward)},
        Case{"a reload of another entry", to(index_page, Cause::reload)},
        Case{"a form sent again", to(index_page, Cause::form_resubmission)},
        Case{"a redirect", Navigation{index_page, Cause::other, true, false}},
        Case{"a new window", Navigation{index_page, Cause::other, false, true}},
    };
    for (const auto& [name, navigation] : cases) {
        // A new policy for each row, so that no row can depend on what an earlier question left
        // behind.
        NavigationPolicy policy;
        EXPECT_FALSE(policy.allow(navigation, shop)) << name;
        EXPECT_FALSE(policy.allow(navigation, "")) << name;
    }
}

TEST(NavigationPolicy, EachShellLoadLetsOneNavigationThrough) {
    NavigationPolicy policy;
    policy.shell_load(index_page);
    EXPECT_EQ(policy.pending(), 1u);
    EXPECT_TRUE(policy.allow(to(index_page), shop));
    EXPECT_EQ(policy.pending(), 0u);
    EXPECT_FALSE(policy.allow(to(index_page), shop)) << "a second navigation came on the same load";

    // Two loads before the engine asks about either, as on start with a quick change of shop.
    policy.shell_load(shop);
    policy.shell_load(index_page);
    policy.shell_load(index_page);
    // The questions come in the order of the loads. The index page was announced twice and passes
    // twice, so equal addresses are counted separately and not merged; the next question is
    // refused.
    EXPECT_TRUE(policy.allow(to(shop), ""));
    EXPECT_TRUE(policy.allow(to(index_page), ""));
    EXPECT_TRUE(policy.allow(to(index_page), ""));
    EXPECT_FALSE(policy.allow(to(index_page), ""));
}

TEST(NavigationPolicy, AShellLoadIsNotSpentByHistoryLinksFormsOrRedirects) {
    NavigationPolicy policy;
    policy.shell_load(index_page);
    EXPECT_FALSE(policy.allow(to(index_page, Cause::back_forward), shop));
    EXPECT_FALSE(policy.allow(to(index_page, Cause::link), shop));
    EXPECT_FALSE(policy.allow(to(index_page, Cause::form), shop));
    EXPECT_FALSE(policy.allow(Navigation{index_page, Cause::other, true, false}, shop));
    EXPECT_FALSE(policy.allow(Navigation{index_page, Cause::other, false, true}, shop));
    EXPECT_FALSE(policy.allow(to("kaldo://localhost/second.html"), shop)) << "another local page";
    // Six refusals have left the count at 1, so a refused question costs nothing and the plain
    // navigation below can still use the load.
    EXPECT_EQ(policy.pending(), 1u);
    EXPECT_TRUE(policy.allow(to(index_page), shop));
}

TEST(NavigationPolicy, TheFragmentDoesNotMatter) {
    NavigationPolicy policy;
    // The load is announced with "#haut" and asked about without it, so the two match only if the
    // fragment is left out of the comparison.
    policy.shell_load("kaldo://localhost/index.html#haut");
    EXPECT_TRUE(policy.allow(to(index_page), shop));
}

TEST(NavigationPolicy, LoadsTheEngineSkippedDoNotStayOpen) {
    // The engine asks in the order the loads started: one that it never asked about
    // before a later one was answered is gone.
    NavigationPolicy policy;
    policy.shell_load("kaldo://localhost/second.html");
    policy.shell_load(index_page);
    EXPECT_TRUE(policy.allow(to(index_page), shop));
    // Two loads were announced and one question was answered, yet the count is 0 and not 1:
    // matching the second load also dropped the one before it.
    EXPECT_EQ(policy.pending(), 0u);
    EXPECT_FALSE(policy.allow(to("kaldo://localhost/second.html"), shop));
}

TEST(NavigationPolicy, ADeadProcessTakesItsPendingLoadsAlong) {
    NavigationPolicy policy;
    policy.shell_load(index_page);
    policy.forget_pending();
    EXPECT_FALSE(policy.allow(to(index_page), shop));
}

TEST(NavigationPolicy, OnlyTheLocalPageShownMayBeReloaded) {
    NavigationPolicy policy;
    // No load is announced in this test, so a reload passes only on the strength of the address
    // shown. The last check adds a redirect, which is refused even when the addresses agree.
    EXPECT_TRUE(policy.allow(to(index_page, Cause::reload), index_page));
    EXPECT_TRUE(policy.allow(to(index_page, Cause::reload), "kaldo://localhost/index.html#haut"));
    EXPECT_FALSE(policy.allow(to(index_page, Cause::reload), "kaldo://localhost/second.html"));
    EXPECT_FALSE(policy.allow(to(index_page, Cause::reload), shop)) << "a restored entry's reload";
    EXPECT_FALSE(policy.allow(to(index_page, Cause::reload), "")) << "nothing shown: a dead process";
    EXPECT_FALSE(policy.allow(Navigation{index_page, Cause::reload, true, false}, index_page));
}

TEST(ReloadBudget, ThreeInAnySixtySeconds) {
    ReloadBudget budget;
    // take() receives the time as an argument, so the test never sleeps; only the distances from
    // this point matter.
    const ReloadBudget::Clock::time_point start{};
    EXPECT_TRUE(budget.take(start));
    EXPECT_TRUE(budget.take(start + 1s));
    EXPECT_TRUE(budget.take(start + 2s));
    EXPECT_FALSE(budget.take(start + 3s));
    // Refused attempts must not count. If those at 3 s and 59 s did, the one at 60 s would find
    // the window still full.
    EXPECT_FALSE(budget.take(start + 59s));
    EXPECT_TRUE(budget.take(start + 60s)) << "the first one has left the window";
    // The window now holds 1 s, 2 s and 60 s. At 61 s the entry from 1 s leaves and frees one
    // place again.
    EXPECT_FALSE(budget.take(start + 60s));
    EXPECT_TRUE(budget.take(start + 61s));
    EXPECT_TRUE(budget.take(start + 200s));
}

}  // namespace
}  // namespace kaldo::shell
