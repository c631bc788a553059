// UTF-8 decoding that never fails: what a browser does to bytes it must read as text.
#include "unicode.h"

#include <cstdint>

namespace kaldo::url::detail {

bool is_ascii(std::string_view bytes) noexcept {
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
            return false;
        }
    }
    return true;
}

// https://encoding.spec.whatwg.org/#utf-8-decoder
std::u32string utf8_decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    unsigned bytes_seen = 0;
    unsigned bytes_needed = 0;
    unsigned lower_boundary = 0x80;
    unsigned upper_boundary = 0xBF;

    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned byte = static_cast<unsigned char>(bytes[i]);
        if (bytes_needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                out.push_back(static_cast<char32_t>(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1FU;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0) {
                    lower_boundary = 0xA0;
                } else if (byte == 0xED) {
                    upper_boundary = 0x9F;  // no surrogates
                }
                bytes_needed = 2;
                code_point = byte & 0xFU;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) {
                    lower_boundary = 0x90;
                } else if (byte == 0xF4) {
                    upper_boundary = 0x8F;  // nothing above U+10FFFF
                }
                bytes_needed = 3;
                code_point = byte & 0x7U;
            } else {
                out.push_back(replacement_character);
            }
            continue;
        }
        if (byte < lower_boundary || byte > upper_boundary) {
            // The byte is not consumed: it may start the next sequence.
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            out.push_back(replacement_character);
            continue;
        }
        ++i;
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        code_point = (code_point << 6U) | (byte & 0x3FU);
        ++bytes_seen;
        if (bytes_seen == bytes_needed) {
            out.push_back(code_point);
            code_point = 0;
            bytes_needed = 0;
            bytes_seen = 0;
        }
    }
    if (bytes_needed != 0) {
        out.push_back(replacement_character);
    }
    return out;
}

std::string utf8_sanitize(std::string_view bytes) {
    if (is_ascii(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size());
    for (const char32_t code_point : utf8_decode(bytes)) {
        append_utf8(out, code_point);
    }
    return out;
}

void append_utf8(std::string& out, char32_t code_point) {
    const auto cp = static_cast<std::uint32_t>(code_point);
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0U | (cp >> 6U)));
        out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0U | (cp >> 12U)));
        out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    } else {
        out.push_back(static_cast<char>(0xF0U | (cp >> 18U)));
        out.push_back(static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
        out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
    }
}

}  // namespace kaldo::url::detail
