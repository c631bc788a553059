// IP address hosts: "127.1", "0x7f.0.0.1" and "[::ffff:127.0.0.1]" all mean an address.
#include "ip_address.h"

#include <optional>
#include <utility>
#include <vector>

#include "unicode.h"

namespace kaldo::url::detail {
namespace {

// Any value above this fails every range check below, so numbers saturate here instead
// of wrapping: "18446744073709551617" must not come out as 1.
constexpr std::uint64_t ipv4_number_ceiling = std::uint64_t{1} << 40U;

// https://url.spec.whatwg.org/#ipv4-number-parser
// The validation-error half of the Standard's result only feeds validation errors,
// which this parser does not report, so only the number is returned.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) noexcept {
    // 1. If input is the empty string, then return failure.
    if (input.empty()) {
        return std::nullopt;
    }
    // 2. Let validationError be false. 3. Let R be 10.
    unsigned radix = 10;
    // 4. If input contains at least two code points and the first two code points are
    //    either "0X" or "0x", then: set validationError to true, remove the first two code
    //    points from input, set R to 16.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        // 5. Otherwise, if input contains at least two code points and the first code point
        //    is U+0030 (0), then: set validationError to true, remove the first code point
        //    from input, set R to 8.
        input.remove_prefix(1);
        radix = 8;
    }
    // 6. If input is the empty string, then return (0, true).
    if (input.empty()) {
        return 0;
    }
    // 7. If input contains a code point that is not a radix-R digit, then return failure.
    // 8. Let output be the mathematical integer value that is represented by input in
    //    radix-R notation, using ASCII hex digits for digits with values 0 through 15.
    std::uint64_t output = 0;
    for (const char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = hex_value(c);
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        output = output * radix + digit;
        if (output > ipv4_number_ceiling) {
            output = ipv4_number_ceiling;
        }
    }
    // 9. Return (output, validationError).
    return output;
}

std::uint64_t power_of_256(std::size_t exponent) noexcept {
    return std::uint64_t{1} << (8U * exponent);
}

}  // namespace

bool ends_in_a_number(std::string_view input) noexcept {
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    // 2. If the last item in parts is the empty string, then: 1. If parts's size is 1,
    //    return false. 2. Remove the last item from parts.
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
    } else if (input.empty()) {
        return false;
    }
    // 3. Let last be the last item in parts.
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // 4. If last is non-empty and contains only ASCII digits, then return true.
    if (!last.empty()) {
        bool all_digits = true;
        for (const char ch : last) {
            all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
        }
        if (all_digits) {
            return true;
        }
    }
    // 5. If parsing last as an IPv4 number does not return failure, then return true.
    //    (This is equivalent to checking that last is "0X" or "0x", followed by zero or
    //    more ASCII hex digits.)
    // 6. Return false.
    return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    // 2. If the last item in parts is the empty string, then: 1. IPv4-empty-part
    //    validation error. 2. If parts's size is greater than 1, then remove the last item
    //    from parts.
    if (input.size() > 1 && input.back() == '.') {
        input.remove_suffix(1);
    }
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = input.find('.', start);
        parts.push_back(input.substr(start, dot == std::string_view::npos ? dot : dot - start));
        // 3. If parts's size is greater than 4, IPv4-too-many-parts validation error, return
        //    failure. (Checked as parts come, so a host of a million dots stays cheap.)
        if (parts.size() > 4) {
            return std::unexpected(ParseError::ipv4_too_many_parts);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // 4. Let numbers be an empty list.
    std::vector<std::uint64_t> numbers;
    // 5. For each part of parts:
    for (const std::string_view part : parts) {
        // 5.1. Let result be the result of parsing part.
        // 5.2. If result is failure, IPv4-non-numeric-part validation error, return failure.
        const std::optional<std::uint64_t> result = parse_ipv4_number(part);
        if (!result) {
            return std::unexpected(ParseError::ipv4_non_numeric_part);
        }
        // 5.3. If result[1] is true, IPv4-non-decimal-part validation error.
        // 5.4. Append result[0] to numbers.
        numbers.push_back(*result);
    }
    // 6. If any item in numbers is greater than 255, IPv4-out-of-range-part validation
    //    error.
    // 7. If any but the last item in numbers is greater than 255, then return failure.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::unexpected(ParseError::ipv4_out_of_range_part);
        }
    }
    // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size),
    //    then return failure.
    if (numbers.back() >= power_of_256(5 - numbers.size())) {
        return std::unexpected(ParseError::ipv4_out_of_range_part);
    }
    // 9. Let ipv4 be the last item in numbers. 10. Remove the last item from numbers.
    std::uint64_t ipv4 = numbers.back();
    numbers.pop_back();
    // 11. Let counter be 0.
    // 12. For each n of numbers: 1. Increment ipv4 by n × 256^(3 − counter).
    //     2. Increment counter by 1.
    for (std::size_t counter = 0; counter < numbers.size(); ++counter) {
        ipv4 += numbers[counter] * power_of_256(3 - counter);
    }
    // 13. Return ipv4.
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    // 1. Let output be the empty string. 2. Let n be the value of address.
    // 3. For each i in the range 1 to 4, inclusive: 1. Prepend n % 256, serialized, to
    //    output. 2. If i is not 4, then prepend U+002E (.) to output. 3. Set n to
    //    floor(n / 256).
    // Written front to back, which gives the same string.
    std::string output;
    for (int shift = 24; shift >= 0; shift -= 8) {
        output += std::to_string((address >> static_cast<unsigned>(shift)) & 0xFFU);
        if (shift != 0) {
            output.push_back('.');
        }
    }
    // 4. Return output.
    return output;
}

namespace {

// The state that the steps of https://url.spec.whatwg.org/#concept-ipv6-parser share.
class Ipv6Parser {
public:
    explicit Ipv6Parser(std::string_view input) noexcept : input_(input) {}

    std::expected<Ipv6Address, ParseError> run() noexcept {
        // 1. Let address be a new IPv6 address whose IPv6 pieces are all 0.
        // 2. Let pieceIndex be 0. 3. Let compress be null. 4. Let pointer be a pointer for
        //    input. (The members' initial values.)
        // 5. If c is U+003A (:), then: ...
        if (auto started = leading_compression(); !started) {
            return std::unexpected(started.error());
        }
        // 6. While c is not the EOF code point: ...
        while (c() != eof) {
            auto piece = next_piece();
            if (!piece) {
                return std::unexpected(piece.error());
            }
            if (*piece == Piece::ipv4_ended) {
                break;
            }
        }
        // 7. If compress is non-null, then: ... 8. Otherwise, if compress is null and
        //    pieceIndex is not 8, IPv6-too-few-pieces validation error, return failure.
        if (auto expanded = expand_compression(); !expanded) {
            return std::unexpected(expanded.error());
        }
        // 9. Return address.
        return address_;
    }

private:
    static constexpr char32_t eof = 0xFFFFFFFF;

    // What one turn of step 6 did: the loop goes on, or its IPv4 part ended it (6.5.7).
    enum class Piece : std::uint8_t {
        more,
        ipv4_ended,
    };

    [[nodiscard]] char32_t c() const noexcept {
        return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : eof;
    }
    [[nodiscard]] bool remaining_starts_with(char ch) const noexcept {
        return pointer_ + 1 < input_.size() && input_[pointer_ + 1] == ch;
    }

    // Step 5: a leading "::".
    std::expected<void, ParseError> leading_compression() noexcept {
        if (c() != ':') {
            return {};
        }
        // 5.1. If remaining does not start with U+003A (:), IPv6-invalid-compression
        //      validation error, return failure.
        if (!remaining_starts_with(':')) {
            return std::unexpected(ParseError::ipv6_invalid_compression);
        }
        // 5.2. Increase pointer by 2.
        pointer_ += 2;
        // 5.3. Increase pieceIndex by 1 and then set compress to pieceIndex.
        ++piece_index_;
        compress_ = piece_index_;
        return {};
    }

    // Steps 6.1 to 6.9: one piece, a "::", or the IPv4 address that ends the input.
    std::expected<Piece, ParseError> next_piece() noexcept {
        // 6.1. If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure.
        if (piece_index_ == 8) {
            return std::unexpected(ParseError::ipv6_too_many_pieces);
        }
        // 6.2. If c is U+003A (:), then: 1. If compress is non-null, IPv6-multiple-compression
        //      validation error, return failure. 2. Increase pointer and pieceIndex by 1, set
        //      compress to pieceIndex, and then continue.
        if (c() == ':') {
            if (compress_) {
                return std::unexpected(ParseError::ipv6_multiple_compression);
            }
            ++pointer_;
            ++piece_index_;
            compress_ = piece_index_;
            return Piece::more;
        }
        // 6.3. Let value and length be 0.
        unsigned value = 0;
        std::size_t length = 0;
        // 6.4. While length is less than 4 and c is an ASCII hex digit, set value to
        //      value × 0x10 + c interpreted as hexadecimal number, and increase pointer and
        //      length by 1.
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10U + hex_value(c());
            ++pointer_;
            ++length;
        }
        // 6.5. If c is U+002E (.), then: ...
        if (c() == '.') {
            if (auto ended = ipv4_in_ipv6(length); !ended) {
                return std::unexpected(ended.error());
            }
            // 6.5.7. Break.
            return Piece::ipv4_ended;
        }
        // 6.6. Otherwise, if c is U+003A (:): 1. Increase pointer by 1. 2. If c is the EOF
        //      code point, IPv6-invalid-code-point validation error, return failure.
        if (c() == ':') {
            ++pointer_;
            if (c() == eof) {
                return std::unexpected(ParseError::ipv6_invalid_code_point);
            }
        } else if (c() != eof) {
            // 6.7. Otherwise, if c is not the EOF code point, IPv6-invalid-code-point
            //      validation error, return failure.
            return std::unexpected(ParseError::ipv6_invalid_code_point);
        }
        // 6.8. Set address[pieceIndex] to value.
        address_[piece_index_] = static_cast<std::uint16_t>(value);
        // 6.9. Increase pieceIndex by 1.
        ++piece_index_;
        return Piece::more;
    }

    // Steps 6.5.1 to 6.5.6: the dotted IPv4 address that fills the last two pieces;
    // `length` is how many hex digits step 6.4 took for a piece.
    std::expected<void, ParseError> ipv4_in_ipv6(std::size_t length) noexcept {
        // 6.5.1. If length is 0, IPv4-in-IPv6-invalid-code-point validation error, return
        //        failure.
        if (length == 0) {
            return std::unexpected(ParseError::ipv4_in_ipv6_invalid_code_point);
        }
        // 6.5.2. Decrease pointer by length.
        pointer_ -= length;
        // 6.5.3. If pieceIndex is greater than 6, IPv4-in-IPv6-too-many-pieces validation
        //        error, return failure.
        if (piece_index_ > 6) {
            return std::unexpected(ParseError::ipv4_in_ipv6_too_many_pieces);
        }
        // 6.5.4. Let numbersSeen be 0.
        unsigned numbers_seen = 0;
        // 6.5.5. While c is not the EOF code point:
        while (c() != eof) {
            // 6.5.5.2. If numbersSeen is greater than 0, then: if c is a U+002E (.) and
            //          numbersSeen is less than 4, then increase pointer by 1; otherwise,
            //          IPv4-in-IPv6-invalid-code-point validation error, return failure.
            if (numbers_seen > 0) {
                if (c() == '.' && numbers_seen < 4) {
                    ++pointer_;
                } else {
                    return std::unexpected(ParseError::ipv4_in_ipv6_invalid_code_point);
                }
            }
            // 6.5.5.1 and 6.5.5.3 to 6.5.5.4: ipv4Piece.
            const auto ipv4_piece = next_ipv4_piece();
            if (!ipv4_piece) {
                return std::unexpected(ipv4_piece.error());
            }
            // 6.5.5.5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
            address_[piece_index_] = static_cast<std::uint16_t>(address_[piece_index_] * 0x100U + *ipv4_piece);
            // 6.5.5.6. Increase numbersSeen by 1.
            ++numbers_seen;
            // 6.5.5.7. If numbersSeen is 2 or 4, then increase pieceIndex by 1.
            if (numbers_seen == 2 || numbers_seen == 4) {
                ++piece_index_;
            }
        }
        // 6.5.6. If numbersSeen is not 4, IPv4-in-IPv6-too-few-parts validation error,
        //        return failure.
        if (numbers_seen != 4) {
            return std::unexpected(ParseError::ipv4_in_ipv6_too_few_parts);
        }
        return {};
    }

    // Steps 6.5.5.1, 6.5.5.3 and 6.5.5.4: one decimal number of the IPv4 part.
    std::expected<unsigned, ParseError> next_ipv4_piece() noexcept {
        // 6.5.5.1. Let ipv4Piece be null.
        std::optional<unsigned> ipv4_piece;
        // 6.5.5.3. If c is not an ASCII digit, IPv4-in-IPv6-invalid-code-point validation
        //          error, return failure.
        if (!is_ascii_digit(c())) {
            return std::unexpected(ParseError::ipv4_in_ipv6_invalid_code_point);
        }
        // 6.5.5.4. While c is an ASCII digit:
        while (is_ascii_digit(c())) {
            // 1. Let number be c interpreted as decimal number.
            const auto number = static_cast<unsigned>(c() - '0');
            // 2. If ipv4Piece is null, then set ipv4Piece to number. Otherwise, if ipv4Piece
            //    is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
            //    Otherwise, set ipv4Piece to ipv4Piece × 10 + number.
            if (!ipv4_piece) {
                ipv4_piece = number;
            } else if (*ipv4_piece == 0) {
                return std::unexpected(ParseError::ipv4_in_ipv6_invalid_code_point);
            } else {
                ipv4_piece = *ipv4_piece * 10U + number;
            }
            // 3. If ipv4Piece is greater than 255, IPv4-in-IPv6-out-of-range-part validation
            //    error, return failure.
            if (*ipv4_piece > 255) {
                return std::unexpected(ParseError::ipv4_in_ipv6_out_of_range_part);
            }
            // 4. Increase pointer by 1.
            ++pointer_;
        }
        return *ipv4_piece;
    }

    // Steps 7 and 8: the pieces after a "::" move to the end of the address.
    std::expected<void, ParseError> expand_compression() noexcept {
        // 8. Otherwise, if compress is null and pieceIndex is not 8, IPv6-too-few-pieces
        //    validation error, return failure.
        if (!compress_) {
            if (piece_index_ != 8) {
                return std::unexpected(ParseError::ipv6_too_few_pieces);
            }
            return {};
        }
        // 7.1. Let swaps be pieceIndex − compress.
        std::size_t swaps = piece_index_ - *compress_;
        // 7.2. Set pieceIndex to 7.
        piece_index_ = 7;
        // 7.3. While pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex]
        //      with address[compress + swaps − 1], and then decrease both pieceIndex and
        //      swaps by 1.
        while (piece_index_ != 0 && swaps > 0) {
            std::swap(address_[piece_index_], address_[*compress_ + swaps - 1]);
            --piece_index_;
            --swaps;
        }
        return {};
    }

    std::string_view input_;
    std::size_t pointer_ = 0;
    Ipv6Address address_{};
    std::size_t piece_index_ = 0;
    std::optional<std::size_t> compress_;
};

}  // namespace

std::expected<Ipv6Address, ParseError> parse_ipv6(std::string_view input) noexcept {
    return Ipv6Parser(input).run();
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // 1. Let output be the empty string.
    std::string output;
    // 2. Let compress be an index to the first IPv6 piece in the first longest sequences
    //    of address's IPv6 pieces that are 0. (A run of one 0 is not compressed.)
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < address.size();) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < address.size() && address[end] == 0) {
            ++end;
        }
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    // 3. Let ignore0 be false.
    bool ignore0 = false;
    // 4. For each pieceIndex of the range 0 to 7, inclusive:
    static constexpr char hex_digits[] = "0123456789abcdef";
    for (std::size_t piece_index = 0; piece_index < 8; ++piece_index) {
        // 4.1. If ignore0 is true and address[pieceIndex] is 0, then continue.
        // 4.2. Otherwise, if ignore0 is true, set ignore0 to false.
        if (ignore0 && address[piece_index] == 0) {
            continue;
        }
        ignore0 = false;
        // 4.3. If compress is pieceIndex, then: 1. Let separator be "::" if pieceIndex is 0,
        //      and U+003A (:) otherwise. 2. Append separator to output. 3. Set ignore0 to
        //      true and continue.
        if (compress == piece_index) {
            output += piece_index == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // 4.4. Append address[pieceIndex], represented as the shortest possible lowercase
        //      hexadecimal number, to output.
        const unsigned piece = address[piece_index];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> static_cast<unsigned>(shift)) & 0xFU;
            if (digit != 0 || started || shift == 0) {
                output.push_back(hex_digits[digit]);
                started = true;
            }
        }
        // 4.5. If pieceIndex is not 7, then append U+003A (:) to output.
        if (piece_index != 7) {
            output.push_back(':');
        }
    }
    // 5. Return output.
    return output;
}

}  // namespace kaldo::url::detail
