// A webview's home site, the one origin that may show notifications, and the zoom steps
// that the keys and the wheel go through.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

#include "core/home.h"
#include "core/zoom.h"

namespace kaldo::shell {
namespace {

using Cause = NavigationCause;

// Checks the rules that decide which site a webview belongs to, and how the zoom level moves. An
// https address is reduced to its origin, a navigation away from the local page is the one that
// may set a home, and a committed address is then compared with that home. The zoom tests step
// through a fixed list of levels, first with single expectations and then by walking the whole
// range up and down.
constexpr std::string_view index_page = "kaldo://localhost/index.html";

TEST(HomeSite, OnlyHttpsAddressesHaveAHomeOrigin) {
    struct Case {
        std::string_view address;
        std::optional<std::string_view> origin;
    };
    // The origin is put into one form so that equal sites compare equal: the host in lower case,
    // port 443 dropped as the https default, any other port kept, path, query and fragment
    // removed.
    const std::array cases = {
        Case{"https://maboutique.kaldo.app/", "https://maboutique.kaldo.app"},
        Case{"https://MaBoutique.Kaldo.App/commandes?x=1#top", "https://maboutique.kaldo.app"},
        Case{"https://maboutique.kaldo.app:443/", "https://maboutique.kaldo.app"},
        Case{"https://maboutique.kaldo.app:8443/", "https://maboutique.kaldo.app:8443"},
        Case{"http://maboutique.kaldo.app/", std::nullopt},
        Case{"kaldo://localhost/index.html", std::nullopt},
        Case{"about:blank", std::nullopt},
        Case{"data:text/html,x", std::nullopt},
        Case{"", std::nullopt},
        Case{"https://", std::nullopt},
    };
    for (const auto& [address, origin] : cases) {
        const auto found = https_origin(address);
        EXPECT_EQ(found.has_value(), origin.has_value()) << address;
        // EXPECT_EQ does not stop the test, so both sides are checked again before they are
        // dereferenced.
        if (found && origin) {
            EXPECT_EQ(*found, *origin) << address;
        }
    }
}

TEST(HomeSite, IsSetOnlyWhenTheLocalPageItselfMovesToARemoteSite) {
    struct Case {
        const char* name;
        Navigation navigation;
        std::string_view committed;
        bool leaves;
    };
    constexpr std::string_view shop = "https://maboutique.kaldo.app/";
    // The two flags after the cause mark a redirect and a new window, in that order. The first two
    // rows meet every condition: an https target, a cause of other or link, neither flag set, and
    // the local page on show. Each later row breaks just one of them.
    const std::array cases = {
        Case{"location set by the selection page", {shop, Cause::other, false, false}, index_page, true},
        Case{"a link on the local page", {shop, Cause::link, false, false}, index_page, true},
        Case{"from the shop's own pages", {"https://other.kaldo.app/", Cause::other, false, false}, shop, false},
        Case{"a link on the shop's pages", {"https://other.kaldo.app/", Cause::link, false, false}, shop, false},
        Case{"a redirect", {shop, Cause::other, true, false}, index_page, false},
        Case{"a new window", {shop, Cause::link, false, true}, index_page, false},
        Case{"a form", {shop, Cause::form, false, false}, index_page, false},
        Case{"history", {shop, Cause::back_forward, false, false}, index_page, false},
        Case{"a reload", {shop, Cause::reload, false, false}, index_page, false},
        Case{"plain http", {"http://maboutique.kaldo.app/", Cause::other, false, false}, index_page, false},
        Case{"another local page", {"kaldo://localhost/index.html", Cause::other, false, false}, index_page, false},
        Case{"nothing shown yet", {shop, Cause::other, false, false}, "", false},
    };
    for (const auto& [name, navigation, committed, leaves] : cases) {
        EXPECT_EQ(leaves_local_page(navigation, committed), leaves) << name;
    }
}

TEST(HomeSite, OnlyPagesOfTheHomeOriginAreAtHome) {
    struct Case {
        std::string_view committed;
        std::string_view home;
        bool at_home;
    };
    // The home origin is a textual prefix of the ".evil.example" and ":8443" addresses, so
    // comparing beginnings is not enough; the whole origin must match. The last row has two equal
    // but empty strings and still expects false, since without a home nothing is at home.
    const std::array cases = {
        Case{"https://maboutique.kaldo.app/", "https://maboutique.kaldo.app", true},
        Case{"https://maboutique.kaldo.app/commandes/12", "https://maboutique.kaldo.app", true},
        Case{"https://other.kaldo.app/", "https://maboutique.kaldo.app", false},
        Case{"https://maboutique.kaldo.app.evil.example/", "https://maboutique.kaldo.app", false},
        Case{"https://maboutique.kaldo.app:8443/", "https://maboutique.kaldo.app", false},
        Case{"http://maboutique.kaldo.app/", "https://maboutique.kaldo.app", false},
        Case{"kaldo://localhost/index.html", "https://maboutique.kaldo.app", false},
        Case{"https://maboutique.kaldo.app/", "", false},
        Case{"", "", false},
    };
    for (const auto& [committed, home, expected] : cases) {
        EXPECT_EQ(at_home(committed, home), expected) << committed << " / " << home;
    }
}

TEST(Zoom, StepsThroughTheLevelsWithinTheRange) {
    struct Case {
        double level;
        int steps;
        double expected;
    };
    // A step goes to the next listed level in its direction, and the ends hold however many steps
    // are asked for. From outside the range, coming back in uses up the step: 5.0 down by one
    // gives 3.0, not 2.5, and 0.1 up by one gives 0.5, not 0.67. Zero steps leave 1.0 as it is.
    constexpr std::array cases = {
        Case{1.0, 1, 1.1},
        Case{1.0, 2, 1.25},
        Case{1.0, -1, 0.9},
        Case{1.0, -2, 0.8},
        Case{1.1, -1, 1.0},
        Case{2.5, 1, 3.0},
        Case{3.0, 1, 3.0},
        Case{3.0, 5, 3.0},
        Case{0.5, -1, 0.5},
        Case{0.67, -1, 0.5},
        Case{0.5, 1, 0.67},
        Case{1.0, 12, 3.0},
        Case{1.0, -12, 0.5},
        Case{1.0, 0, 1.0},
        // Between two levels, or just off one by rounding: the nearer one in that direction.
        Case{1.2, 1, 1.25},
        Case{1.2, -1, 1.1},
        Case{1.101, 1, 1.25},
        Case{1.099, -1, 1.0},
        // Outside the range, as the engine might hold it: back inside.
        Case{5.0, 1, 3.0},
        Case{5.0, -1, 3.0},
        Case{0.1, -1, 0.5},
        Case{0.1, 1, 0.5},
    };
    for (const auto& [level, steps, expected] : cases) {
        EXPECT_DOUBLE_EQ(zoom_step(level, steps), expected) << level << " by " << steps;
    }
}

TEST(Zoom, EveryStepStaysInTheRangeAndTheResetIsAStep) {
    double level = zoom_min_level;
    int up = 0;
    // The count of 100 ends the walk if a step ever stops raising the level, so the test fails
    // instead of hanging.
    while (level < zoom_max_level && up < 100) {
        const double next = zoom_step(level, 1);
        EXPECT_GT(next, level);
        level = next;
        ++up;
    }
    EXPECT_DOUBLE_EQ(level, zoom_max_level);
    EXPECT_LT(up, 100);
    bool reset_seen = false;
    // The comparison is exact, so zoom_reset_level must be the very number zoom_step returns for
    // that level, not one close to it. Each level is looked at before the step down, and the loop
    // leaves at the minimum without comparing it, so the reset level has to lie above the minimum.
    for (; level > zoom_min_level; level = zoom_step(level, -1)) reset_seen = reset_seen || level == zoom_reset_level;
    EXPECT_TRUE(reset_seen);
}

}  // namespace
}  // namespace kaldo::shell
