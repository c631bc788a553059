// config.json as found on disk: any bytes, since the user, another program or a torn
// disk can have put them there. The strict reader is compared with what a plain JSON
// reading of the same bytes says the record is, and whatever it accepts must survive
// the writer and the reader again. The input is also taken as a host typed by hand, to
// push the writer through every string.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "shop/shop_config.h"

namespace {

using kaldo::fuzz::check;
using kaldo::fuzz::is_valid_utf8;
using nlohmann::json;

// The record that the bytes hold, worked out from the whole-document reading: an object
// with exactly one "subdomain" key whose value is a string, or an array of one string.
// JSON allows no byte-order mark and no NUL byte, which that reading would skip or stop at.
std::optional<std::string> expected_record(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string_view::npos) return std::nullopt;
    std::size_t subdomain_keys = 0;
    const json::parser_callback_t count = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth == 1 && event == json::parse_event_t::key && parsed == "subdomain") ++subdomain_keys;
        return true;
    };
    const json document = json::parse(bytes.begin(), bytes.end(), count, false);
    if (document.is_discarded()) return std::nullopt;
    if (document.is_object()) {
        if (subdomain_keys != 1) return std::nullopt;
        const auto& value = document.at("subdomain");
        if (!value.is_string()) return std::nullopt;
        return value.get<std::string>();
    }
    if (document.is_array() && document.size() == 1 && document[0].is_string()) return document[0].get<std::string>();
    return std::nullopt;
}

void check_round_trip(const std::string& subdomain) {
    const auto written = kaldo::shop::serialize_shop_config({subdomain});
    check(written.has_value(), "a UTF-8 host can be written", subdomain);
    check(is_valid_utf8(*written), "the written file is UTF-8", *written);
    const auto read = kaldo::shop::parse_shop_config(*written);
    check(read.has_value(), "the written file is read back", *written);
    check(read->subdomain == subdomain, "the host read back is the host written", read->subdomain);
    const auto rewritten = kaldo::shop::serialize_shop_config(*read);
    check(rewritten.has_value() && *rewritten == *written, "writing the host read back gives the same bytes",
          *written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = kaldo::fuzz::as_text(data, size);

    const auto record = kaldo::shop::parse_shop_config(bytes);
    const auto expected = expected_record(bytes);
    check(record.has_value() == expected.has_value(),
          record ? "the reader accepts only the record's shapes" : "the reader accepts every shape of the record",
          bytes);
    if (record) {
        check(record->subdomain == *expected, "the reader gives the record's string", record->subdomain);
        check(is_valid_utf8(record->subdomain), "a host read from the file is UTF-8", record->subdomain);
        check_round_trip(record->subdomain);
    }

    const std::string typed(bytes);
    if (is_valid_utf8(typed)) {
        check_round_trip(typed);
    } else {
        check(!kaldo::shop::serialize_shop_config({typed}).has_value(), "a host that is not UTF-8 is not written",
              typed);
    }
    return 0;
}
