// UTF-8 decoding, one byte at a time, as https://encoding.spec.whatwg.org/#utf-8-decoder
// does it: well-formed sequences only (no overlong form, no surrogate, nothing above
// U+10FFFF). A strict reader stops at the first error; a lenient one puts U+FFFD in
// place of each maximal ill-formed subsequence. Pure; nothing allocates or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kaldo::text {

class Utf8Decoder {
public:
    enum class Step : std::uint8_t {
        incomplete,    // the byte is part of a sequence that goes on
        code_point,    // the byte ends a sequence: code_point() is its value
        error,         // the byte cannot be or continue a sequence, and was used
        error_reread,  // the byte cannot continue the open sequence, and was not used:
                       // give it again, as it may begin the next one
    };

    constexpr Step feed(std::uint8_t byte) noexcept {
        if (needed_ == 0) {
            if (byte <= 0x7F) {
                code_point_ = byte;
                return Step::code_point;
            }
            if (byte >= 0xC2 && byte <= 0xDF) {
                needed_ = 1;
                code_point_ = byte & 0x1FU;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0) lower_ = 0xA0;  // overlong below U+0800
                if (byte == 0xED) upper_ = 0x9F;  // surrogates
                needed_ = 2;
                code_point_ = byte & 0x0FU;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0) lower_ = 0x90;  // overlong below U+10000
                if (byte == 0xF4) upper_ = 0x8F;  // above U+10FFFF
                needed_ = 3;
                code_point_ = byte & 0x07U;
            } else {
                return Step::error;
            }
            return Step::incomplete;
        }
        if (byte < lower_ || byte > upper_) {
            reset();
            return Step::error_reread;
        }
        lower_ = 0x80;
        upper_ = 0xBF;
        code_point_ = (code_point_ << 6U) | (byte & 0x3FU);
        if (++seen_ < needed_) return Step::incomplete;
        needed_ = 0;
        seen_ = 0;
        return Step::code_point;
    }

    // The value of the sequence that the last feed() ended.
    [[nodiscard]] constexpr char32_t code_point() const noexcept { return code_point_; }

    // True while a sequence is open: at the end of the input, that is an error.
    [[nodiscard]] constexpr bool in_sequence() const noexcept { return needed_ != 0; }

    constexpr void reset() noexcept {
        code_point_ = 0;
        needed_ = 0;
        seen_ = 0;
        lower_ = 0x80;
        upper_ = 0xBF;
    }

private:
    char32_t code_point_ = 0;
    std::uint8_t needed_ = 0;
    std::uint8_t seen_ = 0;
    std::uint8_t lower_ = 0x80;
    std::uint8_t upper_ = 0xBF;
};

struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;  // bytes, 1 to 4
};

// The well-formed sequence that `bytes` begins with; nothing when it begins with anything
// else, or is empty.
[[nodiscard]] std::optional<Decoded> decode_first(std::string_view bytes) noexcept;

// Every byte is part of a well-formed sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace kaldo::text
