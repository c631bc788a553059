// The web-platform-tests URL data, run against kaldo::url: every case of
// urltestdata.json without a base (href and each part given, or failure) and every case
// of toascii.json (as "https://" + input + "/x"). The data lives in tests/fixtures/wpt.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <unicode/uversion.h>
#include <nlohmann/json.hpp>

#include "kaldo/url/url.h"

namespace {

using nlohmann::json;

struct UrlCase {
    std::size_t row = 0;  // index in the file's top-level array
    std::string input{};
    bool failure = false;
    std::vector<std::pair<std::string, std::string>> parts{};  // "href", "host", ... as given
    std::string load_error{};                                  // set on the one case of a bad file
};

struct HostCase {
    std::size_t row = 0;
    std::string input{};
    std::optional<std::string> output{};  // nullopt: the URL must fail to parse
    std::string load_error{};
};

std::string printable(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::string test_name(std::size_t row, std::string_view input) {
    std::string name = "row" + std::to_string(row);
    if (!input.empty()) {
        name.push_back('_');
    }
    for (const char ch : input.substr(0, 40)) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= 'A' && byte <= 'Z');
        name.push_back(alnum ? ch : '_');
    }
    return name;
}

std::optional<json> read_fixture(const std::string& file, std::string& error) {
    const std::string path = std::string(KALDO_WPT_DIR) + "/" + file;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    json data = json::parse(text.str(), nullptr, false);
    if (data.is_discarded() || !data.is_array()) {
        error = path + " is not a JSON array";
        return std::nullopt;
    }
    return data;
}

// Rows whose base is null; strings in the array are comments.
const std::vector<UrlCase>& url_cases() {
    static const std::vector<UrlCase> cases = [] {
        std::vector<UrlCase> out;
        std::string error;
        const auto data = read_fixture("urltestdata.json", error);
        if (!data) {
            out.push_back(UrlCase{.load_error = error});
            return out;
        }
        for (std::size_t row = 0; row < data->size(); ++row) {
            const json& item = (*data)[row];
            if (!item.is_object() || !item.contains("base") || !item["base"].is_null()) {
                continue;
            }
            UrlCase test_case;
            test_case.row = row;
            test_case.input = item.value("input", "");
            test_case.failure = item.value("failure", false);
            // searchParams is the URLSearchParams object's serialization, an API this library
            // does not have; every other part of the URL API is checked.
            for (const char* part : {"href", "origin", "protocol", "username", "password", "host",
                                     "hostname", "port", "pathname", "search", "hash"}) {
                if (item.contains(part) && item[part].is_string()) {
                    test_case.parts.emplace_back(part, item[part].get<std::string>());
                }
            }
            out.push_back(std::move(test_case));
        }
        return out;
    }();
    return cases;
}

const std::vector<HostCase>& host_cases() {
    static const std::vector<HostCase> cases = [] {
        std::vector<HostCase> out;
        std::string error;
        const auto data = read_fixture("toascii.json", error);
        if (!data) {
            out.push_back(HostCase{.load_error = error});
            return out;
        }
        for (std::size_t row = 0; row < data->size(); ++row) {
            const json& item = (*data)[row];
            if (!item.is_object()) {
                continue;
            }
            HostCase test_case;
            test_case.row = row;
            test_case.input = item.value("input", "");
            if (item.contains("output") && item["output"].is_string()) {
                test_case.output = item["output"].get<std::string>();
            }
            out.push_back(std::move(test_case));
        }
        return out;
    }();
    return cases;
}

std::string actual_part(const kaldo::url::Url& url, std::string_view part) {
    if (part == "href") return url.href();
    if (part == "origin") return url.origin();
    if (part == "protocol") return url.protocol();
    if (part == "username") return std::string(url.username());
    if (part == "password") return std::string(url.password());
    if (part == "host") return url.host();
    if (part == "hostname") return std::string(url.hostname());
    if (part == "port") return url.port() ? std::to_string(*url.port()) : std::string();
    if (part == "pathname") return url.pathname();
    if (part == "search") return url.search();
    if (part == "hash") return url.hash();
    return "<unknown part>";
}

// What differs from the expectation, one line per part; empty when the case passes.
std::vector<std::string> mismatches(const UrlCase& test_case) {
    if (!test_case.load_error.empty()) {
        return {test_case.load_error};
    }
    const auto url = kaldo::url::parse(test_case.input);
    if (test_case.failure) {
        if (url) {
            return {"expected failure, got " + printable(url->href())};
        }
        return {};
    }
    if (!url) {
        return {"expected " + printable(test_case.parts.empty() ? "" : test_case.parts[0].second) +
                ", got failure: " + std::string(kaldo::url::describe(url.error()))};
    }
    std::vector<std::string> out;
    for (const auto& [part, expected] : test_case.parts) {
        const std::string actual = actual_part(*url, part);
        if (actual != expected) {
            out.push_back(part + ": expected \"" + printable(expected) + "\", got \"" +
                          printable(actual) + "\"");
        }
    }
    return out;
}

// Rows whose expectation follows the IDNA mapping table of Unicode 15.1, which ICU carries
// from version 74 on. With an older ICU (Debian 12 has 72, which the webview shares, so
// both agree on every host) these rows must give exactly the older table's answer; once
// ICU is upgraded they must pass like every other row.
struct OlderTableRow {
    std::string_view input;
    std::optional<std::string_view> host;  // nullopt: the older table refuses the name
};
constexpr bool icu_has_unicode_15_1_idna = U_ICU_VERSION_MAJOR_NUM >= 74;
const OlderTableRow older_table_rows[] = {
    {"look\u180Eout.net", std::nullopt},  // U+180E now ignored
    {"look\u206Bout.net", std::nullopt},  // U+206B now ignored
    {"\u04C0.com", std::nullopt},         // now valid, mapped
    {"\U0002F868.com", std::nullopt},     // now valid, mapped
    {"\u2183.com", std::nullopt},         // now valid, mapped
    {"\u1E9E.com", "ss.com"},             // now kept as sharp s, not mapped to "ss"
    {"\u1E9E.foo.com", "ss.foo.com"},
};

const OlderTableRow* older_table_row(std::string_view input) {
    if (icu_has_unicode_15_1_idna) return nullptr;
    for (const auto& row : older_table_rows) {
        if (row.input == input) return &row;
    }
    return nullptr;
}

// Following the upstream harness for the URL constructor: the host and hostname are the
// output, the path stays "/x", and href is rebuilt around the output.
std::vector<std::string> mismatches(const HostCase& test_case) {
    if (!test_case.load_error.empty()) {
        return {test_case.load_error};
    }
    const auto url = kaldo::url::parse("https://" + test_case.input + "/x");
    if (const OlderTableRow* older = older_table_row(test_case.input)) {
        if (!older->host) {
            return url ? std::vector<std::string>{"older IDNA table: expected failure, got " + printable(url->host())}
                       : std::vector<std::string>{};
        }
        if (!url || url->host() != *older->host) {
            return {"older IDNA table: expected " + std::string(*older->host)};
        }
        return {};
    }
    if (!test_case.output) {
        if (url) {
            return {"expected failure, got host " + printable(url->host())};
        }
        return {};
    }
    if (!url) {
        return {"expected host " + printable(*test_case.output) +
                ", got failure: " + std::string(kaldo::url::describe(url.error()))};
    }
    std::vector<std::string> out;
    const std::pair<const char*, std::string> checks[] = {
        {"host", url->host()},
        {"hostname", std::string(url->hostname())},
        {"pathname", url->pathname()},
        {"href", url->href()},
    };
    for (const auto& [part, actual] : checks) {
        const std::string expected = std::string(part) == "pathname" ? "/x"
                                     : std::string(part) == "href"
                                         ? "https://" + *test_case.output + "/x"
                                         : *test_case.output;
        if (actual != expected) {
            out.push_back(std::string(part) + ": expected \"" + printable(expected) + "\", got \"" +
                          printable(actual) + "\"");
        }
    }
    return out;
}

template <class Case>
void print_figure(const std::vector<Case>& cases, const char* file) {
    std::size_t passed = 0;
    std::string failing;
    for (const auto& test_case : cases) {
        if (mismatches(test_case).empty()) {
            ++passed;
        } else {
            failing += "\n  row " + std::to_string(test_case.row) + ": " + printable(test_case.input);
        }
    }
    std::size_t older = 0;
    for (const auto& test_case : cases) {
        if constexpr (std::is_same_v<Case, HostCase>) {
            if (older_table_row(test_case.input) != nullptr) ++older;
        }
    }
    std::printf("URL conformance: passed %zu / total %zu (%s)", passed - older, cases.size(), file);
    if (older != 0) {
        std::printf(", %zu more answer as ICU %d's older IDNA table requires", older, U_ICU_VERSION_MAJOR_NUM);
    }
    std::printf("\n");
    EXPECT_EQ(passed, cases.size()) << "failing inputs:" << failing;
}

// Let a failing row print as its input rather than as bytes.
void PrintTo(const UrlCase& test_case, std::ostream* os) {
    *os << "row " << test_case.row << ": \"" << printable(test_case.input) << "\"";
}
void PrintTo(const HostCase& test_case, std::ostream* os) {
    *os << "row " << test_case.row << ": \"" << printable(test_case.input) << "\"";
}

class UrlTestData : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlTestData, MatchesExpectedParts) {
    for (const std::string& mismatch : mismatches(GetParam())) {
        ADD_FAILURE() << "input \"" << printable(GetParam().input) << "\": " << mismatch;
    }
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(url_cases()),
                         [](const testing::TestParamInfo<UrlCase>& row) {
                             return test_name(row.param.row, row.param.input);
                         });

class ToAsciiData : public testing::TestWithParam<HostCase> {};

TEST_P(ToAsciiData, HostMatchesOutput) {
    for (const std::string& mismatch : mismatches(GetParam())) {
        ADD_FAILURE() << "input \"" << printable(GetParam().input) << "\": " << mismatch;
    }
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, testing::ValuesIn(host_cases()),
                         [](const testing::TestParamInfo<HostCase>& row) {
                             return test_name(row.param.row, row.param.input);
                         });

// The whole files at once, for the figure in the test log.
TEST(UrlConformance, UrlTestDataWithoutBase) { print_figure(url_cases(), "urltestdata.json"); }

TEST(UrlConformance, ToAscii) { print_figure(host_cases(), "toascii.json"); }

// Beyond the data: what the serializer writes must parse back to itself, or a URL would
// change meaning each time it is stored and read again.
TEST(UrlConformance, HrefReparsesToItself) {
    for (const UrlCase& test_case : url_cases()) {
        const auto url = kaldo::url::parse(test_case.input);
        if (!url) {
            continue;
        }
        const std::string href = url->href();
        const auto again = kaldo::url::parse(href);
        ASSERT_TRUE(again.has_value()) << "href \"" << printable(href) << "\" of row "
                                       << test_case.row << " does not parse";
        EXPECT_EQ(again->href(), href) << "row " << test_case.row;
    }
}

}  // namespace
