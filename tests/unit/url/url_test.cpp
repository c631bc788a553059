// Cases the web-platform-tests data leaves out and that this program relies on: bytes
// that are not UTF-8, NUL bytes, numbers that would wrap, very long input, the error
// codes callers branch on, and the record behind the getters.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kaldo/url/host.h"
#include "kaldo/url/url.h"

namespace {

using namespace std::literals;
using kaldo::url::HostKind;
using kaldo::url::ParseError;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string escaped(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte >= 0x7F) {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(digits[byte >> 4U]);
            out.push_back(digits[byte & 0xFU]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

struct HrefCase {
    std::string_view input;
    std::expected<std::string_view, ParseError> href;
};

void expect_href(const HrefCase& test_case) {
    SCOPED_TRACE("input \"" + escaped(test_case.input) + "\"");
    const auto url = kaldo::url::parse(test_case.input);
    if (test_case.href) {
        ASSERT_TRUE(url.has_value()) << kaldo::url::describe(url.error());
        EXPECT_EQ(url->href(), *test_case.href);
    } else {
        ASSERT_FALSE(url.has_value()) << url->href();
        EXPECT_EQ(url.error(), test_case.href.error());
    }
}

// Each ill-formed sequence is one U+FFFD (%EF%BF%BD), as a browser decodes it; the
// sequence must neither vanish, nor become a different character, nor take the next
// ASCII byte with it.
TEST(UrlParse, InvalidUtf8ReadsAsReplacementCharacters) {
    const std::array<HrefCase, 16> cases{{
        {"http://h/\xC3\xA9", "http://h/%C3%A9"},
        {"http://h/\xFF", "http://h/%EF%BF%BD"},
        {"http://h/\xE2\x82", "http://h/%EF%BF%BD"},
        {"http://h/\xE2\x82/x", "http://h/%EF%BF%BD/x"},
        {"http://h/\xC0\xAF", "http://h/%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://h/\xF4\x90\x80\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        // The tab is removed after decoding, so it does not glue the sequence together.
        {"http://h/\xE2\t\x82\xAC", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"http://h/?\xFF", "http://h/?%EF%BF%BD"},
        {"http://h/#\xFF", "http://h/#%EF%BF%BD"},
        {"sc:\xFF", "sc:%EF%BF%BD"},
        {"sc://\xFF/", "sc://%EF%BF%BD/"},
        {"http://u\xFF@h/", "http://u%EF%BF%BD@h/"},
        {"http://\xFF/", std::unexpected(ParseError::domain_to_ascii)},
        {"http://%FF/", std::unexpected(ParseError::domain_to_ascii)},
        {"\xFFhttp://h/", std::unexpected(ParseError::missing_scheme)},
    }};
    for (const auto& test_case : cases) {
        expect_href(test_case);
    }
}

TEST(UrlParse, NulBytesAreEncodedOrRefused) {
    const std::array<HrefCase, 9> cases{{
        {"http://h/a\0b"sv, "http://h/a%00b"},
        {"\0http://h/\0"sv, "http://h/"},
        {"http://h/?\0x"sv, "http://h/?%00x"},
        {"http://h/#\0x"sv, "http://h/#%00x"},
        {"sc:a\0b"sv, "sc:a%00b"},
        {"sc://a%00b/"sv, "sc://a%00b/"},
        {"http://a\0b/"sv, std::unexpected(ParseError::domain_invalid_code_point)},
        {"http://a%00b/"sv, std::unexpected(ParseError::domain_invalid_code_point)},
        {"sc://a\0b/"sv, std::unexpected(ParseError::host_invalid_code_point)},
    }};
    for (const auto& test_case : cases) {
        expect_href(test_case);
    }
}

TEST(UrlParse, Ports) {
    struct PortCase {
        std::string_view input;
        std::expected<std::optional<std::uint16_t>, ParseError> port;
    };
    const std::array<PortCase, 16> cases{{
        {"http://h:65535/", 65535},
        {"http://h:0/", 0},
        {"http://h:/", std::nullopt},
        {"http://h:000000000000000000080/", std::nullopt},
        {"https://h:80/", 80},
        {"https://h:443/", std::nullopt},
        {"ws://h:80/", std::nullopt},
        {"wss://h:443/", std::nullopt},
        {"ftp://h:21/", std::nullopt},
        {"sc://h:80/", 80},
        {"http://h:65536/", std::unexpected(ParseError::port_out_of_range)},
        // 2^32 + 80 and 2^64 + 80: a wrapping counter would find the default port.
        {"http://h:4294967376/", std::unexpected(ParseError::port_out_of_range)},
        {"http://h:18446744073709551696/", std::unexpected(ParseError::port_out_of_range)},
        {"http://h:8a/", std::unexpected(ParseError::port_invalid)},
        {"http://h:-1/", std::unexpected(ParseError::port_invalid)},
        {"http://h: 80/", std::unexpected(ParseError::port_invalid)},
    }};
    for (const auto& [input, port] : cases) {
        SCOPED_TRACE("input \"" + std::string(input) + "\"");
        const auto url = kaldo::url::parse(input);
        if (port) {
            ASSERT_TRUE(url.has_value()) << kaldo::url::describe(url.error());
            EXPECT_EQ(url->port(), *port);
        } else {
            ASSERT_FALSE(url.has_value()) << url->href();
            EXPECT_EQ(url.error(), port.error());
        }
    }
}

struct HostnameCase {
    std::string_view input;
    std::expected<std::string_view, ParseError> hostname;
};

void expect_hostname(const HostnameCase& test_case) {
    SCOPED_TRACE("input \"" + escaped(test_case.input) + "\"");
    const auto url = kaldo::url::parse(test_case.input);
    if (test_case.hostname) {
        ASSERT_TRUE(url.has_value()) << kaldo::url::describe(url.error());
        EXPECT_EQ(url->hostname(), *test_case.hostname);
    } else {
        ASSERT_FALSE(url.has_value()) << url->href();
        EXPECT_EQ(url.error(), test_case.hostname.error());
    }
}

TEST(UrlParse, Ipv4Hosts) {
    const std::array<HostnameCase, 19> cases{{
        {"http://4294967295/", "255.255.255.255"},
        {"http://0x7f.1/", "127.0.0.1"},
        {"http://0300.0250.0.1/", "192.168.0.1"},
        {"http://1.2.65535/", "1.2.255.255"},
        {"http://1.16777215/", "1.255.255.255"},
        {"http://1.2.3.4./", "1.2.3.4"},
        {"http://0x/", "0.0.0.0"},
        // Percent-decoding and IDNA come first: these are addresses too.
        {"http://%31%32%37.1/", "127.0.0.1"},
        {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "127.0.0.1"},
        // The last label is not a number, so these are domains.
        {"http://1.2.3.4x/", "1.2.3.4x"},
        {"http://foo.0x1g/", "foo.0x1g"},
        {"http://4294967296/", std::unexpected(ParseError::ipv4_out_of_range_part)},
        // 2^64 + 1 in decimal and in hex: a wrapping accumulator would find 0.0.0.1.
        {"http://18446744073709551617/", std::unexpected(ParseError::ipv4_out_of_range_part)},
        {"http://0x10000000000000001/", std::unexpected(ParseError::ipv4_out_of_range_part)},
        {"http://1.2.65536/", std::unexpected(ParseError::ipv4_out_of_range_part)},
        {"http://1.256.3.4/", std::unexpected(ParseError::ipv4_out_of_range_part)},
        {"http://1.2.3.4.5/", std::unexpected(ParseError::ipv4_too_many_parts)},
        {"http://1.2.3.09/", std::unexpected(ParseError::ipv4_non_numeric_part)},
        {"http://foo.0x/", std::unexpected(ParseError::ipv4_non_numeric_part)},
    }};
    for (const auto& test_case : cases) {
        expect_hostname(test_case);
    }
}

TEST(UrlParse, Ipv6Hosts) {
    const std::array<HostnameCase, 20> cases{{
        // The longest run of zeros is compressed, the first one when two are as long, and
        // a single zero never.
        {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
        {"http://[1:0:0:2:3:0:0:4]/", "[1::2:3:0:0:4]"},
        {"http://[1:0:2:3:4:5:6:7]/", "[1:0:2:3:4:5:6:7]"},
        {"http://[0:0:0:0:0:0:0:0]/", "[::]"},
        {"http://[1:0:0:0:0:0:0:0]/", "[1::]"},
        {"http://[FFFF::1]/", "[ffff::1]"},
        {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
        {"sc://[::1]/", "[::1]"},
        {"http://[::1/", std::unexpected(ParseError::ipv6_unclosed)},
        {"http://[:1]/", std::unexpected(ParseError::ipv6_invalid_compression)},
        {"http://[1::2::3]/", std::unexpected(ParseError::ipv6_multiple_compression)},
        {"http://[1:2:3:4:5:6:7:8:9]/", std::unexpected(ParseError::ipv6_too_many_pieces)},
        {"http://[1:2:3]/", std::unexpected(ParseError::ipv6_too_few_pieces)},
        {"http://[1:]/", std::unexpected(ParseError::ipv6_invalid_code_point)},
        {"http://[12345::]/", std::unexpected(ParseError::ipv6_invalid_code_point)},
        {"http://[::1.2.3.04]/", std::unexpected(ParseError::ipv4_in_ipv6_invalid_code_point)},
        {"http://[::1.2.3]/", std::unexpected(ParseError::ipv4_in_ipv6_too_few_parts)},
        {"http://[::1.2.3.256]/", std::unexpected(ParseError::ipv4_in_ipv6_out_of_range_part)},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/",
         std::unexpected(ParseError::ipv4_in_ipv6_too_many_pieces)},
        {"http://[::\xC3\xA9]/", std::unexpected(ParseError::ipv6_invalid_code_point)},
    }};
    for (const auto& test_case : cases) {
        expect_hostname(test_case);
    }
}

// Callers branch on these (a bare "shop.example" gets a scheme put in front), so each
// refusal must say why.
TEST(UrlParse, ErrorsNameTheirCause) {
    const std::array<HrefCase, 12> cases{{
        {"shop.example", std::unexpected(ParseError::missing_scheme)},
        {"/path", std::unexpected(ParseError::missing_scheme)},
        {"", std::unexpected(ParseError::missing_scheme)},
        {"1http://h/", std::unexpected(ParseError::missing_scheme)},
        {"http://", std::unexpected(ParseError::host_missing)},
        {"https://@", std::unexpected(ParseError::host_missing)},
        {"http://user@/", std::unexpected(ParseError::host_missing)},
        {"http://:80/", std::unexpected(ParseError::host_missing)},
        {"sc://a b/", std::unexpected(ParseError::host_invalid_code_point)},
        {"http://a b/", std::unexpected(ParseError::domain_invalid_code_point)},
        {"http://example.com%25/", std::unexpected(ParseError::domain_invalid_code_point)},
        {"http://\xE2\x80\x8D.example/", std::unexpected(ParseError::domain_to_ascii)},
    }};
    for (const auto& test_case : cases) {
        expect_href(test_case);
    }
}

TEST(UrlParse, RecordBehindTheGetters) {
    struct RecordCase {
        std::string_view input;
        bool opaque_path;
        bool special;
        std::optional<HostKind> host_kind;
    };
    const std::array<RecordCase, 7> cases{{
        {"mailto:a@b", true, false, std::nullopt},
        {"https://h/", false, true, HostKind::domain},
        {"http://10.0.0.1/", false, true, HostKind::ipv4},
        {"file:///x", false, true, HostKind::empty},
        {"sc://h/x", false, false, HostKind::opaque},
        {"sc://", false, false, HostKind::empty},
        {"sc:/x", false, false, std::nullopt},
    }};
    for (const auto& [input, opaque_path, special, host_kind] : cases) {
        SCOPED_TRACE("input \"" + std::string(input) + "\"");
        const auto url = kaldo::url::parse(input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->has_opaque_path(), opaque_path);
        EXPECT_EQ(url->is_special(), special);
        ASSERT_EQ(url->host_record().has_value(), host_kind.has_value());
        if (host_kind) {
            EXPECT_EQ(url->host_record()->kind(), *host_kind);
        }
    }
}

TEST(UrlParse, EmptyQueryAndFragmentAreKeptApartFromAbsentOnes) {
    const auto with = kaldo::url::parse("http://h/?#");
    ASSERT_TRUE(with.has_value());
    EXPECT_EQ(with->href(), "http://h/?#");
    EXPECT_EQ(with->query(), ""sv);
    EXPECT_EQ(with->fragment(), ""sv);
    EXPECT_EQ(with->search(), "");
    EXPECT_EQ(with->hash(), "");

    const auto without = kaldo::url::parse("http://h/");
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(without->query().has_value());
    EXPECT_FALSE(without->fragment().has_value());
    EXPECT_NE(*with, *without);
}

TEST(UrlParse, SchemeHostAndPortGetters) {
    const auto url = kaldo::url::parse("HTTPS://User:Pw@[::1]:8443/a/%7e?q#f");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->username(), "User");
    EXPECT_EQ(url->password(), "Pw");
    EXPECT_EQ(url->host(), "[::1]:8443");
    EXPECT_EQ(url->hostname(), "[::1]");
    EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8443));
    EXPECT_EQ(url->pathname(), "/a/%7e");
    EXPECT_EQ(url->origin(), "https://[::1]:8443");
    ASSERT_EQ(url->path_segments().size(), 2U);
    EXPECT_EQ(url->path_segments()[1], "%7e");
    EXPECT_EQ(url->host_record()->ipv6_pieces()[7], 1);
}

// No timing here: a parser that is quadratic somewhere would not finish these at all.
TEST(UrlParseLargeInput, LongPathIsKeptWhole) {
    const auto url = kaldo::url::parse("http://h/" + std::string(std::size_t{1} << 20U, 'a'));
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->pathname().size(), (std::size_t{1} << 20U) + 1);
}

TEST(UrlParseLargeInput, ManyDoubleDotSegmentsCollapse) {
    const auto url = kaldo::url::parse("http://h/" + repeat("a/../", 200000) + "b");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->pathname(), "/b");
}

TEST(UrlParseLargeInput, ManyAtSignsBecomeOneUsername) {
    const std::size_t count = std::size_t{1} << 20U;
    const auto url = kaldo::url::parse("http://" + std::string(count, '@') + "h/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->username(), repeat("%40", count - 1));
    EXPECT_EQ(url->hostname(), "h");
}

TEST(UrlParseLargeInput, LongAsciiHost) {
    const std::string label(std::size_t{1} << 20U, 'a');
    const auto url = kaldo::url::parse("http://" + label + ".com/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->hostname(), label + ".com");
}

TEST(UrlParseLargeInput, LongNonAsciiHostOfManyLabels) {
    const std::size_t labels = 350000;
    const auto url = kaldo::url::parse("http://" + repeat("\xC3\xA9.", labels) + "x/");
    ASSERT_TRUE(url.has_value()) << kaldo::url::describe(url.error());
    EXPECT_EQ(url->hostname(), repeat("xn--9ca.", labels) + "x");
}

TEST(UrlParseLargeInput, ManyDotsInANumericHost) {
    const auto url = kaldo::url::parse("http://" + repeat("1.", std::size_t{1} << 19U) + "1/");
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), ParseError::ipv4_too_many_parts);
}

TEST(UrlParseLargeInput, LongOpaquePathOfNulBytes) {
    const std::size_t count = std::size_t{1} << 20U;
    const auto url = kaldo::url::parse("sc:" + std::string(count, '\0') + "x");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->pathname(), repeat("%00", count) + "x");
}

TEST(UrlParseLargeInput, LongPortOfLeadingZeros) {
    const auto url =
        kaldo::url::parse("http://h:" + std::string(std::size_t{1} << 20U, '0') + "8080/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8080));
}

TEST(UrlParseLargeInput, LongBracketedHostIsRefused) {
    const auto url = kaldo::url::parse("http://[" + std::string(std::size_t{1} << 20U, ':') + "]/");
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), ParseError::ipv6_multiple_compression);
}

TEST(DomainToAscii, LenientAndStrict) {
    struct DomainCase {
        std::string_view domain;
        bool be_strict;
        std::expected<std::string_view, ParseError> ascii;
    };
    const std::string long_label(64, 'a');
    const std::array<DomainCase, 18> cases{{
        {"EXAMPLE.com", false, "example.com"},
        {"B\xC3\xBC"
         "cher.de",
         false, "xn--bcher-kva.de"},
        {"fa\xC3\x9F.de", true, "xn--fa-hia.de"},
        {"xn--a", false, "xn--a"},
        {"xn--a", true, std::unexpected(ParseError::domain_to_ascii)},
        {"a..b", false, "a..b"},
        {"a..b", true, std::unexpected(ParseError::domain_to_ascii)},
        {"-x.\xC3\x9F", false, "-x.xn--zca"},
        {"-x.\xC3\x9F", true, std::unexpected(ParseError::domain_to_ascii)},
        {"a_b", false, "a_b"},
        {"a_b", true, std::unexpected(ParseError::domain_to_ascii)},
        {long_label, false, long_label},
        {long_label, true, std::unexpected(ParseError::domain_to_ascii)},
        // Not percent-decoded here, so '%' stays and is forbidden.
        {"a%41", false, std::unexpected(ParseError::domain_invalid_code_point)},
        {"\xFF.com", false, std::unexpected(ParseError::domain_to_ascii)},
        {"", false, std::unexpected(ParseError::domain_to_ascii)},
        // A soft hyphen maps to nothing, which leaves nothing.
        {"\xC2\xAD", false, std::unexpected(ParseError::domain_to_ascii)},
        {"a\xC2\xAD"
         "b.com",
         false, "ab.com"},
    }};
    for (const auto& [domain, be_strict, ascii] : cases) {
        SCOPED_TRACE("domain \"" + escaped(domain) + "\"" + (be_strict ? " strict" : ""));
        const auto result = kaldo::url::domain_to_ascii(domain, be_strict);
        if (ascii) {
            ASSERT_TRUE(result.has_value()) << kaldo::url::describe(result.error());
            EXPECT_EQ(*result, *ascii);
        } else {
            ASSERT_FALSE(result.has_value()) << *result;
            EXPECT_EQ(result.error(), ascii.error());
        }
    }
}

// In a name with a right-to-left label every label must pass the bidi rule, so an
// otherwise fine "1a" (starts with a digit) is refused. Long names go to ICU in slices;
// the rule must still see the whole name.
TEST(DomainToAscii, BidiRuleCoversTheWholeName) {
    const std::string many = repeat("\xC3\xA9.", 3000);  // é labels, left-to-right
    struct BidiCase {
        std::string domain;
        std::expected<std::string, ParseError> ascii;
    };
    const std::array<BidiCase, 6> cases{{
        {"1a.\xC3\xA9", "1a.xn--9ca"},
        {"1a.\xD8\xA8", std::unexpected(ParseError::domain_to_ascii)},
        {"a1.\xD8\xA8", "a1.xn--ngb"},
        {"1a." + many + "\xD8\xA8", std::unexpected(ParseError::domain_to_ascii)},
        {"\xD8\xA8." + many + "1a", std::unexpected(ParseError::domain_to_ascii)},
        {"a1." + many + "\xD8\xA8", "a1." + repeat("xn--9ca.", 3000) + "xn--ngb"},
    }};
    for (const auto& [domain, ascii] : cases) {
        SCOPED_TRACE("domain of " + std::to_string(domain.size()) + " bytes starting \"" +
                     escaped(domain.substr(0, 8)) + "\"");
        const auto result = kaldo::url::domain_to_ascii(domain);
        if (ascii) {
            ASSERT_TRUE(result.has_value()) << kaldo::url::describe(result.error());
            EXPECT_EQ(*result, *ascii);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), ascii.error());
        }
    }
}

TEST(ParseHost, KindsAndAddresses) {
    const auto ipv4 = kaldo::url::parse_host("127.1");
    ASSERT_TRUE(ipv4.has_value());
    EXPECT_EQ(ipv4->kind(), HostKind::ipv4);
    EXPECT_EQ(ipv4->ipv4_address(), 0x7F000001U);
    EXPECT_EQ(ipv4->serialized(), "127.0.0.1");

    const auto ipv6 = kaldo::url::parse_host("[::ffff:7f00:1]");
    ASSERT_TRUE(ipv6.has_value());
    EXPECT_EQ(ipv6->kind(), HostKind::ipv6);
    EXPECT_EQ(ipv6->ipv6_pieces()[5], 0xFFFF);
    EXPECT_EQ(ipv6->ipv6_pieces()[6], 0x7F00);

    const auto opaque = kaldo::url::parse_host("Ex%41mple", true);
    ASSERT_TRUE(opaque.has_value());
    EXPECT_EQ(opaque->kind(), HostKind::opaque);
    EXPECT_EQ(opaque->serialized(), "Ex%41mple");

    const auto domain = kaldo::url::parse_host("Ex%41mple");
    ASSERT_TRUE(domain.has_value());
    EXPECT_EQ(domain->kind(), HostKind::domain);
    EXPECT_EQ(domain->serialized(), "example");

    const auto empty_opaque = kaldo::url::parse_host("", true);
    ASSERT_TRUE(empty_opaque.has_value());
    EXPECT_EQ(empty_opaque->kind(), HostKind::empty);

    const auto empty_domain = kaldo::url::parse_host("");
    ASSERT_FALSE(empty_domain.has_value());
    EXPECT_EQ(empty_domain.error(), ParseError::host_missing);
}

}  // namespace
