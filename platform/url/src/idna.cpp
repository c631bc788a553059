// Domain to ASCII over ICU's UTS #46 implementation.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include "checkers.h"
#include "kaldo/url/host.h"
#include "unicode.h"

namespace kaldo::url {
namespace {

struct UidnaClose {
    void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};
using UidnaPtr = std::unique_ptr<UIDNA, UidnaClose>;

// The flags the Standard passes to Unicode ToASCII. ICU has no switch for CheckHyphens
// or VerifyDnsLength: it always checks and reports, and the caller drops those reports
// when they are switched off (see lenient_errors).
UidnaPtr open_uts46(bool be_strict) noexcept {
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |  // CheckBidi, CheckJoiners
                            UIDNA_NONTRANSITIONAL_TO_ASCII;            // Transitional_Processing false
    if (be_strict) {
        options |= UIDNA_USE_STD3_RULES;  // UseSTD3ASCIIRules = beStrict
    }
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return UidnaPtr(idna);
}

// ICU objects made by uidna_openUTS46 are immutable, so one of each serves all threads.
const UIDNA* uts46(bool be_strict) noexcept {
    static const UidnaPtr lenient = open_uts46(false);
    static const UidnaPtr strict = open_uts46(true);
    return be_strict ? strict.get() : lenient.get();
}

// Reports that come from checks the Standard turns off when beStrict is false:
// CheckHyphens (leading, trailing, 3rd-and-4th hyphens) and VerifyDnsLength (empty
// labels, label over 63 bytes, name over 253 bytes).
constexpr std::uint32_t lenient_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One ICU call over `domain` (valid UTF-8); nullopt when ICU reports an error that counts.
std::optional<std::string> to_ascii_in_one_call(const UIDNA* idna, std::string_view domain,
                                                bool be_strict) {
    // Punycode makes a label longer, never by more than a few bytes per code point.
    if (domain.size() > INT32_MAX / 8) {
        return std::nullopt;
    }
    std::string output(domain.size() * 3 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                            output.data(), static_cast<int32_t>(output.size()),
                                            &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        output.assign(static_cast<std::size_t>(length), '\0');
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                        output.data(), static_cast<int32_t>(output.size()), &info,
                                        &status);
    }
    // ICU cannot Punycode-encode a label of more than 200 code points
    // (U_INPUT_TOO_LONG_ERROR); such a label fails here.
    if (U_FAILURE(status) || length < 0) {
        return std::nullopt;
    }
    std::uint32_t errors = info.errors;
    if (!be_strict) {
        errors &= ~lenient_errors;
    }
    if (errors != 0) {
        return std::nullopt;
    }
    output.resize(static_cast<std::size_t>(length));
    return output;
}

// Whether a ToASCII result has a right-to-left label, which makes the whole name a "Bidi
// domain name" (RFC 5893): a label with a code point of bidi class R, AL or AN. Only
// "xn--" labels can hold one; they are decoded to find out.
bool has_right_to_left_label(const UIDNA* idna, std::string_view ascii) {
    std::string decoded;
    for (std::size_t start = 0; start <= ascii.size();) {
        const std::size_t dot = std::min(ascii.find('.', start), ascii.size());
        const std::string_view label = ascii.substr(start, dot - start);
        start = dot + 1;
        if (label.size() < 4 || label.substr(0, 4) != "xn--") {
            continue;
        }
        decoded.assign(label.size() * 4 + 16, '\0');
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = uidna_labelToUnicodeUTF8(
            idna, label.data(), static_cast<int32_t>(label.size()), decoded.data(),
            static_cast<int32_t>(decoded.size()), &info, &status);
        if (U_FAILURE(status) || length < 0) {
            continue;
        }
        decoded.resize(static_cast<std::size_t>(length));
        for (const char32_t code_point : detail::utf8_decode(decoded)) {
            const UCharDirection direction = u_charDirection(static_cast<UChar32>(code_point));
            if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
                direction == U_ARABIC_NUMBER) {
                return true;
            }
        }
    }
    return false;
}

// ICU rewrites the rest of the name each time it converts a label, so one call costs the
// square of the name's length in labels. Past this many bytes the name goes to ICU a
// slice of whole labels at a time.
constexpr std::size_t slice_bytes = 1024;

// Unicode ToASCII (https://www.unicode.org/reports/tr46/#ToASCII) on valid UTF-8;
// nullopt is its failure value.
std::optional<std::string> unicode_to_ascii(const std::string& domain, bool be_strict) {
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr) {
        return std::nullopt;
    }
    // Strict checks include the length of the whole name, which slices cannot see.
    if (be_strict || domain.size() <= slice_bytes) {
        return to_ascii_in_one_call(idna, domain, be_strict);
    }
    // Slicing at ASCII dots gives the same labels: U+002E maps to itself and nothing
    // composes with it. Each label is mapped, normalized and checked on its own, except
    // for the bidi rule, which applies to every label once any label of the name is
    // right-to-left; that is handled below.
    std::vector<std::string_view> slices;
    std::string_view rest = domain;
    while (rest.size() > slice_bytes) {
        const std::size_t dot = rest.find('.', slice_bytes);
        if (dot == std::string_view::npos) {
            break;
        }
        slices.push_back(rest.substr(0, dot));
        rest.remove_prefix(dot + 1);
    }
    slices.push_back(rest);

    std::string result;
    std::vector<std::string_view> left_to_right_slices;
    bool bidi_domain = false;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const std::optional<std::string> ascii = to_ascii_in_one_call(idna, slices[i], be_strict);
        if (!ascii) {
            return std::nullopt;
        }
        if (has_right_to_left_label(idna, *ascii)) {
            bidi_domain = true;
        } else {
            left_to_right_slices.push_back(slices[i]);
        }
        if (i > 0) {
            result.push_back('.');
        }
        result += *ascii;
    }
    // In a bidi domain name the left-to-right labels must pass the bidi rule too. A slice
    // followed by one right-to-left label (U+05D0, itself valid) makes ICU check it so.
    if (bidi_domain) {
        for (const std::string_view slice : left_to_right_slices) {
            std::string with_rtl_label(slice);
            with_rtl_label += ".\xD7\x90";
            if (!to_ascii_in_one_call(idna, with_rtl_label, be_strict)) {
                return std::nullopt;
            }
        }
    }
    return result;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain,
                                                       bool be_strict) noexcept {
    std::string result;
    if (!be_strict && detail::is_ascii(domain)) {
        // Browsers take an ASCII domain as it is, lowercased, even when Unicode ToASCII
        // would refuse it ("xn--a", labels of 64 letters); that refusal is only a
        // validation error. (whatwg/url#914)
        result.reserve(domain.size());
        for (const char ch : domain) {
            result.push_back(detail::ascii_lowercase(ch));
        }
    } else {
        // 1. Let result be the result of running Unicode ToASCII with domain_name set to
        //    domain, CheckHyphens set to beStrict, CheckBidi set to true, CheckJoiners set
        //    to true, UseSTD3ASCIIRules set to beStrict, Transitional_Processing set to
        //    false, VerifyDnsLength set to beStrict, and IgnoreInvalidPunycode set to false.
        // 2. If result is a failure value, domain-to-ASCII validation error, return failure.
        std::optional<std::string> ascii = unicode_to_ascii(detail::utf8_sanitize(domain), be_strict);
        if (!ascii) {
            return std::unexpected(ParseError::domain_to_ascii);
        }
        result = std::move(*ascii);
    }
    // 3. If beStrict is false: 1. If result is the empty string, domain-to-ASCII
    //    validation error, return failure. 2. If result contains a forbidden domain code
    //    point, domain-invalid-code-point validation error, return failure.
    // (With beStrict, ToASCII has already refused both; checking again costs nothing.)
    if (result.empty()) {
        return std::unexpected(ParseError::domain_to_ascii);
    }
    for (const char ch : result) {
        if (detail::is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) {
            return std::unexpected(ParseError::domain_invalid_code_point);
        }
    }
    // 4. Assert: result is not the empty string and does not contain a forbidden domain
    //    code point. 5. Return result.
    return result;
}

}  // namespace kaldo::url
