/*
 * Checks that read_streamed gives one outcome for a text whatever chunks it arrives in, and that a
 * failing source is told apart from bad JSON. Each table row becomes a test: chunks_of() or a
 * scripted source feeds the reader, the reader drives a Recorder, and the Recorder flattens the
 * parser's events into one string to compare. Faults are compared by name, with "accepted"
 * standing for none, so that success and failure go through the same check.
 */
#include "kaldo/json/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace {

using kaldo::json::StreamFault;
using nlohmann::json;
using namespace std::string_literals;

// With no default in the switch, a compiler can warn when a new fault has no name here; "?" is
// left for values outside the enum.
const char* fault_name(std::optional<StreamFault> fault) {
    if (!fault) return "accepted";
    switch (*fault) {
    case StreamFault::source_failed: return "source_failed";
    case StreamFault::byte_order_mark: return "byte_order_mark";
    case StreamFault::nul_byte: return "nul_byte";
    case StreamFault::invalid_utf8: return "invalid_utf8";
    case StreamFault::not_json: return "not_json";
    }
    return "?";
}

// What the handler was told, one word an event; stops at a key named "stop".
class Recorder final : public nlohmann::json_sax<json> {
public:
    std::string seen;

    bool null() override { return add("null"); }
    bool boolean(bool value) override { return add(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return add("i:" + std::to_string(value)); }
    // nlohmann reports non-negative integers here and negative ones through number_integer, so
    // [1,-2] is seen as "u:1 i:-2".
    bool number_unsigned(number_unsigned_t value) override { return add("u:" + std::to_string(value)); }
    // Keeps the number as written: 2.5 stays "f:2.5", where std::to_string would give "2.500000".
    bool number_float(number_float_t, const string_t& text) override { return add("f:" + text); }
    bool binary(binary_t&) override { return add("binary"); }
    bool string(string_t& value) override { return add("s:" + value); }
    bool start_object(std::size_t) override { return add("{"); }
    bool end_object() override { return add("}"); }
    bool start_array(std::size_t) override { return add("["); }
    bool end_array() override { return add("]"); }
    // The name is recorded before the test, so "stop" itself is seen and then ends the parse.
    bool key(string_t& name) override { return add("k:" + name) && name != "stop"; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Records the word and yields false in one expression, as add() returns true.
        return add("error") && false;
    }

private:
    bool add(const std::string& word) {
        // The first word goes in without a space, so the expected strings need no leading one.
        seen += seen.empty() ? word : " " + word;
        return true;
    }
};

// The text in chunks of at most `chunk` bytes, whatever room the reader offers.
kaldo::json::ChunkSource chunks_of(std::string_view text, std::size_t chunk) {
    // The lambda is mutable because it moves its own view forward; the bytes stay the caller's and
    // must outlive the source. "[1]" in chunks of 2 gives 2, 1, then 0, and 0 means the end.
    return [text, chunk](std::span<char> buffer) mutable -> std::optional<std::size_t> {
        const std::size_t n = std::min({text.size(), buffer.size(), chunk});
        std::copy_n(text.data(), n, buffer.data());
        text.remove_prefix(n);
        return n;
    };
}

// `seen` is left empty in refused rows and not compared there, since how much the handler saw
// before a refusal is not part of the check.
struct StreamCase {
    const char* name;
    std::string text;
    std::optional<StreamFault> fault;  // nothing: accepted
    std::string seen;                  // what the handler saw, when accepted
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name << ": " << testing::PrintToString(c.text) << " -> " << fault_name(c.fault);
}

class Streamed : public testing::TestWithParam<StreamCase> {};

// Every row gives the same outcome however the text is cut: a byte at a time, in odd
// chunks, or whole.
TEST_P(Streamed, SameOutcomeInAnyChunks) {
    const auto& c = GetParam();
    // 1 splits every multi-byte sequence and 2 and 7 cut at shifting places. 1 << 20 is 1048576,
    // more than the longest row's 400003 bytes, so only the reader's room limits that pass.
    for (const std::size_t chunk : std::array<std::size_t, 4>{1, 2, 7, 1 << 20}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        // A new Recorder for each pass, as `seen` only grows.
        Recorder recorder;
        const auto read = kaldo::json::read_streamed(chunks_of(c.text, chunk), recorder);
        // Turns the result into the optional that fault_name takes: nothing on success, otherwise
        // the error.
        EXPECT_STREQ(fault_name(read ? std::nullopt : std::optional(read.error())), fault_name(c.fault));
        if (read) {
            EXPECT_EQ(recorder.seen, c.seen);
        }
    }
    // The string overload must agree on the fault; its events are not compared.
    Recorder recorder;
    const auto read = kaldo::json::read_streamed(std::string_view(c.text), recorder);
    EXPECT_STREQ(fault_name(read ? std::nullopt : std::optional(read.error())), fault_name(c.fault)) << "from a string";
}

// Texts holding a raw NUL need the s suffix: "{}\0"s has 3 bytes, while a plain literal would stop
// at the NUL and leave "{}", which is accepted. Among the byte order mark rows, EF BB alone is a
// cut sequence and so invalid UTF-8, whereas EF BB BE is valid UTF-8 but no JSON. A handler that
// stops the parse is reported as not_json although its text is well formed. Row names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, Streamed,
    testing::Values(
        StreamCase{"object", R"({"a":[1,-2,2.5,true,null,"x"]})", {}, "{ k:a [ u:1 i:-2 f:2.5 true null s:x ] }"},
        StreamCase{"scalar", R"("texte")", {}, "s:texte"},
        StreamCase{"white_space_around", " \t\r\n{} \n", {}, "{ }"},
        StreamCase{"white_space_runs_in_strings_kept", "[\"a   b\"  ,  \"\\\"  \"]", {}, "[ s:a   b s:\"   ]"},
        StreamCase{"long_padding", std::string(200000, ' ') + "[1]" + std::string(200000, '\n'), {}, "[ u:1 ]"},
        StreamCase{"repeated_key_seen_twice", R"({"a":1,"a":2})", {}, "{ k:a u:1 k:a u:2 }"},
        StreamCase{"utf8_text", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", {}, "[ s:\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ]"},
        StreamCase{"byte_order_mark_inside_string", "[\"\xEF\xBB\xBF\"]", {}, "[ s:\xEF\xBB\xBF ]"},
        StreamCase{"escaped_nul", R"(["a\u0000b"])", {}, "[ s:a\0b ]"s},
        StreamCase{"byte_order_mark", "\xEF\xBB\xBF{}", StreamFault::byte_order_mark, ""},
        StreamCase{"byte_order_mark_alone", "\xEF\xBB\xBF", StreamFault::byte_order_mark, ""},
        StreamCase{"byte_order_mark_cut", "\xEF\xBB", StreamFault::invalid_utf8, ""},
        StreamCase{"other_code_point_first", "\xEF\xBB\xBE{}", StreamFault::not_json, ""},
        StreamCase{"nul_after_value", "{}\0"s, StreamFault::nul_byte, ""},
        StreamCase{"nul_in_string", "[\"a\0b\"]"s, StreamFault::nul_byte, ""},
        StreamCase{"nul_alone", "\0"s, StreamFault::nul_byte, ""},
        StreamCase{"invalid_utf8_in_string", "[\"\xC3\"]", StreamFault::invalid_utf8, ""},
        StreamCase{"overlong_in_string", "[\"\xC0\xAF\"]", StreamFault::invalid_utf8, ""},
        StreamCase{"surrogate_in_string", "[\"\xED\xA0\x80\"]", StreamFault::invalid_utf8, ""},
        StreamCase{"invalid_byte_after_value", "{}\xFF", StreamFault::invalid_utf8, ""},
        StreamCase{"sequence_cut_by_the_end", "[\"\xE2\x82", StreamFault::invalid_utf8, ""},
        StreamCase{"empty", "", StreamFault::not_json, ""},
        StreamCase{"white_space_only", " \n", StreamFault::not_json, ""},
        StreamCase{"unclosed", "[1", StreamFault::not_json, ""},
        StreamCase{"two_values", "{} {}", StreamFault::not_json, ""},
        StreamCase{"trailing_bytes", "[1]x", StreamFault::not_json, ""},
        StreamCase{"line_comment", "// note\n{}", StreamFault::not_json, ""},
        StreamCase{"block_comment", "{/* note */}", StreamFault::not_json, ""},
        StreamCase{"trailing_comma", R"({"a":1,})", StreamFault::not_json, ""},
        StreamCase{"number_overflow", "[1e999]", StreamFault::not_json, ""},
        StreamCase{"stopped_by_the_handler", R"({"stop":1})", StreamFault::not_json, ""}),
    [](const testing::TestParamInfo<StreamCase>& row) { return std::string(row.param.name); });

// An answer is a byte count, or nothing for a failure; once the list is used up the source answers
// 0.
struct SourceCase {
    const char* name;
    std::vector<std::optional<std::size_t>> answers;  // the source's answers in turn, of "[1]" bytes
    std::optional<StreamFault> fault;
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

class Source : public testing::TestWithParam<SourceCase> {};

// The source's failure is its own fault, even where the parser had a whole value.
TEST_P(Source, FailureIsItsOwn) {
    const auto& c = GetParam();
    std::size_t turn = 0;
    std::string_view rest = "[1]";
    // Captures by reference, so `turn` and `rest` carry on from call to call and must outlive the
    // source.
    const kaldo::json::ChunkSource source = [&](std::span<char> buffer) -> std::optional<std::size_t> {
        const auto answer = turn < c.answers.size() ? c.answers[turn++] : std::optional<std::size_t>(0);
        // A failure or a count beyond the buffer is passed on before any copy, so the test itself
        // never writes past the room it was given. The row claiming 1 << 30 bytes expects the
        // reader to refuse such a count.
        if (!answer || *answer > buffer.size()) return answer;
        // Keeps the copy within what is left of the three bytes.
        const std::size_t n = std::min(*answer, rest.size());
        std::copy_n(rest.data(), n, buffer.data());
        rest.remove_prefix(n);
        return n;
    };
    Recorder recorder;
    const auto read = kaldo::json::read_streamed(source, recorder);
    EXPECT_STREQ(fault_name(read ? std::nullopt : std::optional(read.error())), fault_name(c.fault));
}

// {2, nothing} fails after "[1", inside the array; {3, nothing} fails once "[1]" is complete, and
// must still be source_failed rather than accepted.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, Source,
    testing::Values(
        SourceCase{"whole_then_end", {3, 0}, {}},
        SourceCase{"byte_by_byte", {1, 1, 1, 0}, {}},
        SourceCase{"fails_at_once", {std::nullopt}, StreamFault::source_failed},
        SourceCase{"fails_midway", {2, std::nullopt}, StreamFault::source_failed},
        SourceCase{"fails_after_a_whole_value", {3, std::nullopt}, StreamFault::source_failed},
        SourceCase{"claims_more_than_the_room", {std::size_t{1} << 30}, StreamFault::source_failed}),
    [](const testing::TestParamInfo<SourceCase>& row) { return std::string(row.param.name); });

}  // namespace
