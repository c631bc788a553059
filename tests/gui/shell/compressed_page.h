// Pages for test manifests, compressed as the asset store holds them (brotli).
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace kaldo::gui_test {

// Compresses a whole text in one brotli call into a buffer of the encoder's worst-case size, then
// cuts the buffer to the length the encoder reports; a failed call prints a message and aborts, so
// callers need no error path.
inline std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()) == BROTLI_FALSE) {
        std::fprintf(stderr, "compression impossible\n");
        std::abort();
    }
    out.resize(size);
    return out;
}

}  // namespace kaldo::gui_test
