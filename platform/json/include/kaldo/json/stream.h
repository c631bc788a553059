// Strict reading of one JSON text that comes in chunks (a file of any size), handed to a
// SAX handler as it streams past, in memory bounded whatever the text's size. The rules
// of strict.h that need no whole text hold on the way: no byte order mark (nlohmann's
// lexer skips one), no NUL byte (JSON never holds one), no invalid UTF-8 anywhere (the
// lexer sees it only inside strings), no comment, exactly one value with only white
// space after it. The rest is the handler's: it sees every key (a repeated one twice)
// and every level of nesting, and stops the reading by returning false.
//
// Between tokens a run of white space reaches the parser as one byte, so that padding
// costs neither memory (the lexer keeps every byte between two tokens) nor time. The
// parser is iterative: deep nesting costs the handler's memory, not stack.
//
// Thread-safe for distinct sources and handlers. Nothing throws but the source, the
// handler and allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kaldo::json {

enum class StreamFault : std::uint8_t {
    source_failed,    // the source could not give its bytes (a read error, or a limit of its own)
    byte_order_mark,  // the text begins with U+FEFF's bytes
    nul_byte,         // a raw NUL anywhere
    invalid_utf8,     // a byte that no UTF-8 text holds there, or a sequence cut by the end
    not_json,         // refused by the parser, or stopped by the handler
};

// Puts up to buffer.size() bytes of the text in buffer and says how many; 0 at the end,
// nothing when the bytes cannot be had.
using ChunkSource = std::function<std::optional<std::size_t>(std::span<char> buffer)>;

using SaxHandler = nlohmann::json_sax<nlohmann::json>;

// The first fault ends the reading; what the handler made of the text until then must
// be ignored, the handler having possibly seen a whole value (a NUL after it, say). The
// bytes are checked as the parser asks for them, a chunk at a time: past the parser's
// own first error, the rest of the text is not read.
[[nodiscard]] std::expected<void, StreamFault> read_streamed(const ChunkSource& source, SaxHandler& handler);
[[nodiscard]] std::expected<void, StreamFault> read_streamed(std::string_view text, SaxHandler& handler);

}  // namespace kaldo::json
