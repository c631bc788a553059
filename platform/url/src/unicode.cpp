// UTF-8 decoding that never fails: what a browser does to bytes it must read as text.
#include "unicode.h"

#include <cstdint>

#include "kaldo/text/utf8.h"

namespace kaldo::url::detail {

// Turns arbitrary bytes into code points and back with no error result: ill-formed input becomes
// U+FFFD. Sanitizing copies pure ASCII as it is and sends anything else through the decoder, then
// re-encodes it one code point at a time.
bool is_ascii(std::string_view bytes) noexcept {
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::u32string utf8_decode(std::string_view bytes) {
    using Step = kaldo::text::Utf8Decoder::Step;
    std::u32string out;
    out.reserve(bytes.size());
    kaldo::text::Utf8Decoder decoder;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Step step = decoder.feed(static_cast<std::uint8_t>(bytes[i]));
        // On error_reread the index stays put, so the byte that broke a sequence is fed again as a
        // possible start: E2 41 gives U+FFFD, then 'A'.
        if (step != Step::error_reread) ++i;
        if (step == Step::code_point) {
            out.push_back(decoder.code_point());
        } else if (step != Step::incomplete) {
            out.push_back(replacement_character);
        }
    }
    // Input ending inside a sequence, such as a lone E2, has only reported incomplete; without
    // this it would vanish.
    if (decoder.in_sequence()) {
        out.push_back(replacement_character);
    }
    return out;
}

std::string utf8_sanitize(std::string_view bytes) {
    if (is_ascii(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    // Only a starting size: a stray byte grows to the three bytes of U+FFFD.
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
        // U+20AC lands here and becomes E2 82 AC, with six payload bits in each trailing byte.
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
