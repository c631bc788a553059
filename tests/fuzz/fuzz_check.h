// What every fuzz target shares: a failed invariant stops the process the way a crash
// does, so libFuzzer keeps the input, and an oracle for UTF-8 written from the Unicode
// table of well-formed sequences rather than from the decoders under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kaldo::fuzz {

// Prints the broken invariant and the value that broke it (non-printable bytes as \xNN),
// then aborts.
[[noreturn]] inline void violated(const char* invariant, std::string_view value = {}) {
    std::fprintf(stderr, "\ninvariant violated: %s\n", invariant);
    if (!value.empty()) {
        std::fputs("  value: \"", stderr);
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
                std::fprintf(stderr, "\\x%02X", byte);
            } else {
                std::fputc(c, stderr);
            }
        }
        std::fputs("\"\n", stderr);
    }
    std::abort();
}

inline void check(bool holds, const char* invariant, std::string_view value = {}) {
    if (!holds) violated(invariant, value);
}

// Unicode 15, table 3-7: the well-formed UTF-8 byte sequences.
[[nodiscard]] inline bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const auto in = [](std::uint8_t b, std::uint8_t low, std::uint8_t high) { return b >= low && b <= high; };
    while (i < text.size()) {
        const std::uint8_t b0 = at(i);
        std::size_t length = 0;
        std::uint8_t low = 0x80;  // the range allowed for the second byte
        std::uint8_t high = 0xBF;
        if (b0 <= 0x7F) {
            length = 1;
        } else if (in(b0, 0xC2, 0xDF)) {
            length = 2;
        } else if (b0 == 0xE0) {
            length = 3, low = 0xA0;
        } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
            length = 3;
        } else if (b0 == 0xED) {
            length = 3, high = 0x9F;
        } else if (b0 == 0xF0) {
            length = 4, low = 0x90;
        } else if (in(b0, 0xF1, 0xF3)) {
            length = 4;
        } else if (b0 == 0xF4) {
            length = 4, high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        if (length > 1 && !in(at(i + 1), low, high)) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if (!in(at(i + k), 0x80, 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

[[nodiscard]] inline bool is_ascii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) noexcept {
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace kaldo::fuzz
