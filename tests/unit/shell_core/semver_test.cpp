// Semantic versions: what the manifest tool accepts at build time is what the program
// parses at start-up, so the grammar's corners are pinned here.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "kaldo/shell/manifest.h"

namespace kaldo::shell {
namespace {

// One accepted spelling and the SemVer it must give. The text is also what to_string must write
// back, so a row needs the canonical spelling, with the pre-release after '-' and the build
// metadata after '+'.
struct ValidCase {
    std::string_view text;
    SemVer expected;
};

// A hyphen after the plus belongs to the build part, so 1.0.0+0.build.1-rc.10000aaa-kk-0.1 has an
// empty pre-release. 0A passes despite its leading zero because it is not purely numeric. The last
// row is 2^64 - 1, the largest number that 64 bits hold.
const std::array valid_cases = std::to_array<ValidCase>({
    {"0.1.0", {0, 1, 0, "", ""}},
    {"0.0.0", {0, 0, 0, "", ""}},
    {"1.2.3", {1, 2, 3, "", ""}},
    {"10.20.30", {10, 20, 30, "", ""}},
    {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
    {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
    {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
    {"1.0.0-x.7.z.92", {1, 0, 0, "x.7.z.92", ""}},
    {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
    {"1.0.0-alpha0.valid", {1, 0, 0, "alpha0.valid", ""}},
    {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
    {"1.0.0-rc.1+build.1", {1, 0, 0, "rc.1", "build.1"}},
    {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
    {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", {1, 0, 0, "", "0.build.1-rc.10000aaa-kk-0.1"}},
    {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
    {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, "", "21AF26D3----117B344092BD"}},
    {"1.0.0+001", {1, 0, 0, "", "001"}},  // build metadata may start with zeros
    {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
});

TEST(ParseSemver, AcceptsValidVersionsAndKeepsEveryPart) {
    for (const auto& [text, expected] : valid_cases) {
        const auto parsed = parse_semver(text);
        // Stops the test before a failed parse is dereferenced. The streamed error() is evaluated
        // only when the assertion fails.
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, expected) << text;
        EXPECT_EQ(to_string(*parsed), text) << text;
    }
}

struct InvalidCase {
    std::string_view text;
    std::string_view reason;  // a fragment of the message
};

// The fragments tell neighbouring refusals apart: 1.0.0-01 fails on its zero although build 001 is
// accepted above, and 18446744073709551616 is one more than the largest accepted number. Signed
// texts such as -1.0.0 must report the count of numbers, not a bad digit.
constexpr std::array invalid_cases = std::to_array<InvalidCase>({
    {"0.1", "trois nombres"},
    {"1", "trois nombres"},
    {"1.2.3.4", "trois nombres"},
    {"1.2-SNAPSHOT", "trois nombres"},
    {"01.0.0", "commence par un zéro"},
    {"1.01.0", "commence par un zéro"},
    {"1.0.01", "commence par un zéro"},
    {"00.0.0", "commence par un zéro"},
    {"1.0.0-01", "commence par un zéro"},
    {"1.0.0-rc.007", "commence par un zéro"},
    {"v1.0.0", "n'est pas un nombre"},
    {" 1.0.0", "n'est pas un nombre"},
    {"1.0.0 ", "n'est pas un nombre"},
    {"1.0.0.", "trois nombres"},
    {"1..0", "vide"},
    {".1.0", "vide"},
    {"a.b.c", "n'est pas un nombre"},
    {"1.0.0-", "vide"},
    {"1.0.0+", "vide"},
    {"1.0.0-alpha..1", "vide"},
    {"1.0.0-alpha.", "vide"},
    {"1.0.0+build..1", "vide"},
    {"1.0.0-al_pha", "caractère"},
    {"1.0.0-é", "caractère"},
    {"1.0.0+b+c", "caractère"},
    {"1.0.0+build 1", "caractère"},
    {"+1.0.0", "trois nombres"},
    {"-1.0.0", "trois nombres"},
    {"1.-1.0", "trois nombres"},
    {"18446744073709551616.0.0", "64 bits"},
    {"1.0.99999999999999999999", "64 bits"},
    {"", "vide"},
});

TEST(ParseSemver, RefusesInvalidVersionsSayingWhy) {
    for (const auto& [text, reason] : invalid_cases) {
        const auto parsed = parse_semver(text);
        ASSERT_FALSE(parsed.has_value()) << "accepted: '" << text << "'";
        EXPECT_NE(parsed.error().find(reason), std::string::npos) << "'" << text << "': " << parsed.error();
        // The message must quote the whole refused text, as in « 1.0.0-01 ». The empty text is
        // checked by its reason alone.
        if (!text.empty()) {
            EXPECT_NE(parsed.error().find("« " + std::string(text) + " »"), std::string::npos) << parsed.error();
        }
    }
}

TEST(ToString, WritesTheCanonicalForm) {
    // Values built by hand test the writer without the parser: an empty part drops its separator
    // too, and the pre-release comes before the build.
    EXPECT_EQ(to_string(SemVer{0, 1, 0, "", ""}), "0.1.0");
    EXPECT_EQ(to_string(SemVer{2, 0, 11, "rc.1", ""}), "2.0.11-rc.1");
    EXPECT_EQ(to_string(SemVer{2, 0, 11, "", "sha.1"}), "2.0.11+sha.1");
    EXPECT_EQ(to_string(SemVer{2, 0, 11, "rc.1", "sha.1"}), "2.0.11-rc.1+sha.1");
}

}  // namespace
}  // namespace kaldo::shell
