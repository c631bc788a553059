// Percent-encoding of URL components and percent-decoding of hosts.
#include "percent_encode.h"

#include "unicode.h"

namespace kaldo::url::detail {
namespace {

// https://url.spec.whatwg.org/#percent-encode: "%" followed by two uppercase hex digits.
void append_percent_encoded_byte(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[byte >> 4U]);
    out.push_back(digits[byte & 0xFU]);
}

}  // namespace

void percent_encode_bytes(std::string_view utf8, PercentEncodeSet set, std::string& out) {
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        if (in_percent_encode_set(set, byte)) {
            append_percent_encoded_byte(out, byte);
        } else {
            out.push_back(ch);
        }
    }
}

void utf8_percent_encode(char32_t code_point, PercentEncodeSet set, std::string& out) {
    if (!in_percent_encode_set(set, code_point)) {
        out.push_back(static_cast<char>(code_point));  // ASCII: every set holds all of non-ASCII
        return;
    }
    std::string bytes;
    append_utf8(bytes, code_point);
    for (const char ch : bytes) {
        append_percent_encoded_byte(out, static_cast<unsigned char>(ch));
    }
}

std::string percent_decode(std::string_view input) {
    // 1. Let output be an empty byte sequence.
    std::string output;
    output.reserve(input.size());
    // 2. For each byte byte in input:
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char byte = input[i];
        // 2.1. If byte is not 0x25 (%), then append byte to output.
        // 2.2. Otherwise, if byte is 0x25 (%) and the next two bytes after byte in input are
        //      not in the ranges 0x30 (0) to 0x39 (9), 0x41 (A) to 0x46 (F), and 0x61 (a) to
        //      0x66 (f), all inclusive, append byte to output.
        if (byte != '%' || i + 2 >= input.size() ||
            !is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) ||
            !is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
            output.push_back(byte);
            continue;
        }
        // 2.3. Otherwise: let bytePoint be the two bytes after byte in input, decoded, and
        //      then interpreted as hexadecimal number; append a byte whose value is
        //      bytePoint to output; skip the next two bytes in input.
        const unsigned value = hex_value(static_cast<unsigned char>(input[i + 1])) * 16U +
                               hex_value(static_cast<unsigned char>(input[i + 2]));
        output.push_back(static_cast<char>(value));
        i += 2;
    }
    // 3. Return output.
    return output;
}

}  // namespace kaldo::url::detail
