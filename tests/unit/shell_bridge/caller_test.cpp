// Who called: local addresses, the page token, and the local/remote decision.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "bridge/caller.h"

namespace {

using namespace kaldo::shell::bridge;
using kaldo::shell::ContentKind;

TEST(LocalAddress, ResolvesApplicationPaths) {
    constexpr std::array cases = {
        std::pair{"index.html", "kaldo://localhost/index.html"},
        std::pair{"/index.html", "kaldo://localhost/index.html"},
        std::pair{"//index.html", "kaldo://localhost/index.html"},
        std::pair{"", "kaldo://localhost/index.html"},
        std::pair{"pages/help.html", "kaldo://localhost/pages/help.html"},
    };
    for (const auto& [path, address] : cases) EXPECT_EQ(local_address(path), address) << path;
}

TEST(LocalAddress, OnlyTheLocalOriginIsLocal) {
    constexpr std::array cases = {
        std::pair{"kaldo://localhost/index.html", true},
        std::pair{"kaldo://localhost/", true},
        std::pair{"kaldo://localhost/x?y#z", true},
        std::pair{"kaldo://localhost", false},
        std::pair{"kaldo://localhost.evil/index.html", false},
        std::pair{"kaldo://localhostx/index.html", false},
        std::pair{"kaldo://other/index.html", false},
        std::pair{"kaldox://localhost/index.html", false},
        std::pair{"https://localhost/index.html", false},
        std::pair{"https://maboutique.kaldo.app/", false},
        std::pair{"blob:kaldo://localhost/0d1e", false},
        std::pair{"about:blank", false},
        std::pair{"", false},
    };
    for (const auto& [address, local] : cases) EXPECT_EQ(is_local_address(address), local) << address;
}

// The bare root stands for the start page. Query and fragment are dropped, so
// "/index.html?x=1#top" gives "/index.html"; a foreign scheme or host gives nullopt, not an empty
// path.
TEST(LocalAddress, AssetPaths) {
    EXPECT_EQ(asset_path_of("kaldo://localhost/index.html"), "/index.html");
    EXPECT_EQ(asset_path_of("kaldo://localhost/"), "/index.html");
    EXPECT_EQ(asset_path_of("kaldo://localhost/index.html?x=1#top"), "/index.html");
    EXPECT_EQ(asset_path_of("kaldo://localhost/a/b.css"), "/a/b.css");
    EXPECT_EQ(asset_path_of("https://localhost/index.html"), std::nullopt);
    EXPECT_EQ(asset_path_of("kaldo://elsewhere/index.html"), std::nullopt);
}

TEST(Token, IsThirtyTwoHexDigitsAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto token = random_token();
        // The streamed error() is evaluated only when the assertion fails, so it is never read
        // from a result that holds a token.
        ASSERT_TRUE(token.has_value()) << token.error();
        ASSERT_EQ(token->size(), 32u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        // insert reports false in second when the set already holds the value. With 32 hex digits,
        // 128 bits, a chance repeat in 64 draws is negligible.
        EXPECT_TRUE(seen.insert(*token).second) << "repeated " << *token;
    }
}

TEST(PageKey, HasItsRecognisableFormAndIsFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto key = page_key();
        ASSERT_TRUE(key.has_value()) << key.error();
        ASSERT_TRUE(key->starts_with(page_key_prefix)) << *key;
        const auto digits = key->substr(page_key_prefix.size());
        EXPECT_EQ(digits.size(), 32u) << *key;
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
        EXPECT_TRUE(seen.insert(*key).second) << "repeated " << *key;
    }
}

// The unequal pairs differ in the last digit, in the first digit, and in length by one either way,
// so a comparison that stops early or accepts a prefix fails here.
TEST(Token, ComparesWholeTexts) {
    const std::string token = "00112233445566778899aabbccddeeff";
    EXPECT_TRUE(tokens_equal(token, token));
    EXPECT_FALSE(tokens_equal(token, "00112233445566778899aabbccddeefe"));
    EXPECT_FALSE(tokens_equal(token, "10112233445566778899aabbccddeeff"));
    EXPECT_FALSE(tokens_equal(token, token.substr(0, 31)));
    EXPECT_FALSE(tokens_equal(token, token + "0"));
    EXPECT_FALSE(tokens_equal(token, ""));
    EXPECT_TRUE(tokens_equal("", ""));
}

struct KindCase {
    const char* name;
    const char* committed;
    // nullopt means the message had no token at all, which is a different input from an empty one;
    // both have a case below.
    std::optional<std::string> sent;
    ContentKind kind;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KindCase.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class CallerKind : public testing::TestWithParam<KindCase> {};

constexpr const char* local_token = "0123456789abcdef0123456789abcdef";

TEST_P(CallerKind, NeedsTheLocalAddressAndTheToken) {
    const auto& c = GetParam();
    EXPECT_EQ(classify_caller(c.committed, c.sent, local_token), c.kind);
}

const std::array kind_cases = {
    KindCase{"local_page_with_token", "kaldo://localhost/index.html", local_token, ContentKind::local},
    // The old page of a navigation still posting after the local page committed.
    KindCase{"local_address_without_token", "kaldo://localhost/index.html", std::nullopt, ContentKind::remote},
    KindCase{"local_address_wrong_token", "kaldo://localhost/index.html", "0123456789abcdef0123456789abcdee",
             ContentKind::remote},
    KindCase{"local_address_empty_token", "kaldo://localhost/index.html", "", ContentKind::remote},
    KindCase{"local_address_token_prefix", "kaldo://localhost/index.html", "0123456789abcdef", ContentKind::remote},
    // A local page's late message after a remote page committed.
    KindCase{"remote_address_with_token", "https://maboutique.kaldo.app/", local_token, ContentKind::remote},
    KindCase{"remote_page", "https://maboutique.kaldo.app/", std::nullopt, ContentKind::remote},
    KindCase{"nothing_committed_yet", "", local_token, ContentKind::remote},
    KindCase{"other_local_host", "kaldo://evil/index.html", local_token, ContentKind::remote},
};

// The row's name becomes part of the test name, so it must be unique and hold only ASCII letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bridge, CallerKind, testing::ValuesIn(kind_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// tokens_equal("", "") is true, so an empty expected token has to be ruled out separately, or a
// page sending "" would count as local.
TEST(CallerKindWithoutToken, NoTokenMeansNothingIsLocal) {
    EXPECT_EQ(classify_caller("kaldo://localhost/index.html", std::string(""), ""), ContentKind::remote);
}

}  // namespace
