/*
 * Feeds bytes one at a time to a call-local Utf8Decoder and gives up at the first error,
 * substituting nothing.
 */
#include "kaldo/text/utf8.h"

namespace kaldo::text {

std::optional<Decoded> decode_first(std::string_view bytes) noexcept {
    Utf8Decoder decoder;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        switch (decoder.feed(static_cast<std::uint8_t>(bytes[i]))) {
        case Utf8Decoder::Step::incomplete: continue;
        // i is zero-based, so a code point completed at i = 2 took 3 bytes.
        case Utf8Decoder::Step::code_point: return Decoded{decoder.code_point(), i + 1};
        case Utf8Decoder::Step::error:
        case Utf8Decoder::Step::error_reread: return std::nullopt;
        }
    }
    // Reached on empty input or when the bytes end mid-sequence.
    return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    Utf8Decoder decoder;
    for (const char byte : bytes) {
        const auto step = decoder.feed(static_cast<std::uint8_t>(byte));
        if (step == Utf8Decoder::Step::error || step == Utf8Decoder::Step::error_reread) return false;
    }
    // A sequence cut off by the end of input gives no error step above, so it is caught here.
    return !decoder.in_sequence();
}

}  // namespace kaldo::text
