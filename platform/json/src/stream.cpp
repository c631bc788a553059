#include "kaldo/json/stream.h"

#include <algorithm>
#include <array>
#include <istream>
#include <streambuf>

#include "kaldo/text/utf8.h"

namespace kaldo::json {
namespace {

// The parser's input: the source's chunks, checked on the way. A fault ends the stream;
// the parser then sees an early end.
class CheckedInput final : public std::streambuf {
public:
    explicit CheckedInput(const ChunkSource& source) : source_(source) {}

    [[nodiscard]] std::optional<StreamFault> fault() const { return fault_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        std::size_t kept = 0;
        while (kept == 0) {  // a chunk may hold nothing but the rest of a run of white space
            if (fault_ || ended_) return traits_type::eof();
            const auto got = source_(buffer_);
            if (!got || *got > buffer_.size()) return refuse(StreamFault::source_failed);
            if (*got == 0) {
                ended_ = true;
                return utf8_.in_sequence() ? refuse(StreamFault::invalid_utf8) : traits_type::eof();
            }
            for (std::size_t i = 0; i < *got; ++i) {
                const char c = buffer_[i];
                const auto byte = static_cast<std::uint8_t>(c);
                if (byte == 0) return refuse(StreamFault::nul_byte);
                if (const auto step = utf8_.feed(byte);
                    step == text::Utf8Decoder::Step::error || step == text::Utf8Decoder::Step::error_reread) {
                    return refuse(StreamFault::invalid_utf8);
                }
                if (passed_ < byte_order_mark.size() && leading_mark_) {
                    leading_mark_ = c == byte_order_mark[passed_];
                    if (leading_mark_ && passed_ + 1 == byte_order_mark.size()) return refuse(StreamFault::byte_order_mark);
                }
                ++passed_;
                if (keep(c)) buffer_[kept++] = c;
            }
        }
        setg(buffer_.data(), buffer_.data(), buffer_.data() + kept);
        return traits_type::to_int_type(*gptr());
    }

private:
    static constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

    // Inside strings every byte goes through; between tokens, one byte of each run of
    // white space, which means what the whole run means.
    bool keep(char c) {
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
            return true;
        }
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        const bool repeated = space && after_space_;
        after_space_ = space;
        in_string_ = c == '"';
        return !repeated;
    }

    int_type refuse(StreamFault fault) {
        fault_ = fault;
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }

    const ChunkSource& source_;
    std::uintmax_t passed_ = 0;  // bytes checked so far
    bool leading_mark_ = true;   // every byte so far was the byte order mark's
    text::Utf8Decoder utf8_;
    bool in_string_ = false;
    bool escaped_ = false;
    bool after_space_ = false;
    bool ended_ = false;
    std::optional<StreamFault> fault_;
    std::array<char, 65536> buffer_;  // only what the source put there is read
};

}  // namespace

std::expected<void, StreamFault> read_streamed(const ChunkSource& source, SaxHandler& handler) {
    CheckedInput input(source);
    std::istream stream(&input);
    const bool parsed = nlohmann::json::sax_parse(stream, &handler, nlohmann::json::input_format_t::json, true);
    if (const auto fault = input.fault()) return std::unexpected(*fault);
    if (!parsed) return std::unexpected(StreamFault::not_json);
    return {};
}

std::expected<void, StreamFault> read_streamed(std::string_view text, SaxHandler& handler) {
    const ChunkSource source = [&text](std::span<char> buffer) -> std::optional<std::size_t> {
        const std::size_t n = std::min(text.size(), buffer.size());
        std::copy_n(text.data(), n, buffer.data());
        text.remove_prefix(n);
        return n;
    };
    return read_streamed(source, handler);
}

}  // namespace kaldo::json
