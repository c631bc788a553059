// The basic URL parser, without base URL, encoding override, URL or state override:
// what parse() runs. Each state is a member function; bodies quote the step they take.
// https://url.spec.whatwg.org/#concept-basic-url-parser
#include <cstddef>
#include <string>

#include "checkers.h"
#include "kaldo/url/host.h"
#include "kaldo/url/url.h"
#include "percent_encode.h"
#include "scheme.h"
#include "state.h"
#include "unicode.h"

namespace kaldo::url::detail {

class Parser {
public:
    explicit Parser(std::u32string input) : input_(std::move(input)) {}

    std::expected<Url, ParseError> run();

private:
    using Step = std::expected<void, ParseError>;
    static constexpr char32_t eof = 0xFFFFFFFF;

    // c: the code point the pointer points to, or EOF past the end.
    [[nodiscard]] char32_t c() const noexcept {
        return pointer_ >= 0 && static_cast<std::size_t>(pointer_) < input_.size()
                   ? input_[static_cast<std::size_t>(pointer_)]
                   : eof;
    }
    // remaining: the code points after c.
    [[nodiscard]] bool remaining_starts_with(char32_t first) const noexcept {
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() && input_[next] == first;
    }
    [[nodiscard]] bool at_eof() const noexcept {
        return static_cast<std::size_t>(pointer_) >= input_.size();
    }
    [[nodiscard]] bool is_special() const noexcept { return url_.is_special(); }
    // "url is special and c is U+005C (\)", which special URLs read as a slash.
    [[nodiscard]] bool is_special_backslash() const noexcept { return is_special() && c() == '\\'; }

    Step scheme_start_state();
    Step scheme_state();
    Step no_scheme_state();
    Step special_authority_slashes_state();
    Step special_authority_ignore_slashes_state();
    Step path_or_authority_state();
    Step authority_state();
    Step host_state();
    Step port_state();
    Step file_state();
    Step file_slash_state();
    Step file_host_state();
    Step path_start_state();
    Step path_state();
    Step opaque_path_state();
    Step query_state();
    Step fragment_state();

    void shorten_path();

    std::u32string input_;
    std::ptrdiff_t pointer_ = 0;
    State state_ = State::scheme_start;
    std::string buffer_;  // UTF-8
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    Url url_;
};

std::expected<Url, ParseError> Parser::run() {
    // 9. Keep running the following state machine by switching on state. If after a run
    //    pointer points to the EOF code point, go to the next step. Otherwise, increase
    //    pointer by 1 and continue with the state machine.
    for (;;) {
        Step step;
        switch (state_) {
        case State::scheme_start: step = scheme_start_state(); break;
        case State::scheme: step = scheme_state(); break;
        case State::no_scheme: step = no_scheme_state(); break;
        // Entered only when there is a base URL with the same special scheme, or from the
        // relative state; without a base the no scheme state has already failed.
        case State::special_relative_or_authority:
        case State::relative:
        case State::relative_slash: step = no_scheme_state(); break;
        case State::special_authority_slashes: step = special_authority_slashes_state(); break;
        case State::special_authority_ignore_slashes:
            step = special_authority_ignore_slashes_state();
            break;
        case State::path_or_authority: step = path_or_authority_state(); break;
        case State::authority: step = authority_state(); break;
        // The hostname state differs from the host state only under a state override.
        case State::host:
        case State::hostname: step = host_state(); break;
        case State::port: step = port_state(); break;
        case State::file: step = file_state(); break;
        case State::file_slash: step = file_slash_state(); break;
        case State::file_host: step = file_host_state(); break;
        case State::path_start: step = path_start_state(); break;
        case State::path: step = path_state(); break;
        case State::opaque_path: step = opaque_path_state(); break;
        case State::query: step = query_state(); break;
        case State::fragment: step = fragment_state(); break;
        }
        if (!step) {
            return std::unexpected(step.error());
        }
        if (pointer_ >= 0 && at_eof()) {
            break;
        }
        ++pointer_;
    }
    // 10. Return url.
    return std::move(url_);
}

// https://url.spec.whatwg.org/#scheme-start-state
Parser::Step Parser::scheme_start_state() {
    // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme
    //    state.
    if (is_ascii_alpha(c())) {
        buffer_.push_back(static_cast<char>(ascii_lowercase(c())));
        state_ = State::scheme;
        return {};
    }
    // 2. Otherwise, if state override is not given, set state to no scheme state and
    //    decrease pointer by 1.
    state_ = State::no_scheme;
    --pointer_;
    return {};
}

// https://url.spec.whatwg.org/#scheme-state
Parser::Step Parser::scheme_state() {
    // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
    //    lowercased, to buffer.
    if (is_ascii_alphanumeric(c()) || c() == '+' || c() == '-' || c() == '.') {
        buffer_.push_back(static_cast<char>(ascii_lowercase(c())));
        return {};
    }
    // 2. Otherwise, if c is U+003A (:), then:
    if (c() == ':') {
        // 2.2. Set url's scheme to buffer. 2.4. Set buffer to the empty string.
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        // 2.5. If url's scheme is "file", then: if remaining does not start with "//",
        //      special-scheme-missing-following-solidus validation error; set state to file
        //      state.
        if (url_.scheme_ == "file") {
            state_ = State::file;
            return {};
        }
        // 2.6. Otherwise, if url is special, base is non-null, and base's scheme is url's
        //      scheme: there is no base.
        // 2.7. Otherwise, if url is special, set state to special authority slashes state.
        if (is_special()) {
            state_ = State::special_authority_slashes;
            return {};
        }
        // 2.8. Otherwise, if remaining starts with an U+002F (/), set state to path or
        //      authority state and increase pointer by 1.
        if (remaining_starts_with('/')) {
            state_ = State::path_or_authority;
            ++pointer_;
            return {};
        }
        // 2.9. Otherwise, set url's path to the empty string and set state to opaque path
        //      state.
        url_.has_opaque_path_ = true;
        state_ = State::opaque_path;
        return {};
    }
    // 3. Otherwise, if state override is not given, set buffer to the empty string, state
    //    to no scheme state, and start over (from the first code point in input).
    buffer_.clear();
    state_ = State::no_scheme;
    pointer_ = -1;
    return {};
}

// https://url.spec.whatwg.org/#no-scheme-state
Parser::Step Parser::no_scheme_state() {
    // 1. If base is null, or base has an opaque path and c is not U+0023 (#),
    //    missing-scheme-non-relative-URL validation error, return failure.
    // parse() takes no base.
    return std::unexpected(ParseError::missing_scheme);
}

// https://url.spec.whatwg.org/#special-authority-slashes-state
Parser::Step Parser::special_authority_slashes_state() {
    // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
    //    authority ignore slashes state and increase pointer by 1.
    if (c() == '/' && remaining_starts_with('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
        return {};
    }
    // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
    //    special authority ignore slashes state and decrease pointer by 1.
    state_ = State::special_authority_ignore_slashes;
    --pointer_;
    return {};
}

// https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
Parser::Step Parser::special_authority_ignore_slashes_state() {
    // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
    //    decrease pointer by 1.
    if (c() != '/' && c() != '\\') {
        state_ = State::authority;
        --pointer_;
    }
    // 2. Otherwise, special-scheme-missing-following-solidus validation error.
    return {};
}

// https://url.spec.whatwg.org/#path-or-authority-state
Parser::Step Parser::path_or_authority_state() {
    // 1. If c is U+002F (/), then set state to authority state.
    if (c() == '/') {
        state_ = State::authority;
        return {};
    }
    // 2. Otherwise, set state to path state, and decrease pointer by 1.
    state_ = State::path;
    --pointer_;
    return {};
}

// https://url.spec.whatwg.org/#authority-state
Parser::Step Parser::authority_state() {
    // 1. If c is U+0040 (@), then:
    if (c() == '@') {
        // 1.1. Invalid-credentials validation error.
        // 1.2. If atSignSeen is true, then prepend "%40" to buffer.
        if (at_sign_seen_) {
            buffer_.insert(0, "%40");
        }
        // 1.3. Set atSignSeen to true.
        at_sign_seen_ = true;
        // 1.4. For each codePoint in buffer:
        //      1. If codePoint is U+003A (:) and passwordTokenSeen is false, then set
        //         passwordTokenSeen to true and continue.
        //      2. Let encodedCodePoints be the result of running UTF-8 percent-encode
        //         codePoint using the userinfo percent-encode set.
        //      3. If passwordTokenSeen is true, then append encodedCodePoints to url's
        //         password. 4. Otherwise, append encodedCodePoints to url's username.
        // Byte by byte is the same here: ':' is ASCII, and every byte of a multi-byte code
        // point is in the set.
        for (const char byte : buffer_) {
            if (byte == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            percent_encode_bytes(std::string_view(&byte, 1), PercentEncodeSet::userinfo,
                                 password_token_seen_ ? url_.password_ : url_.username_);
        }
        // 1.5. Set buffer to the empty string.
        buffer_.clear();
        return {};
    }
    // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
    //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then:
    if (c() == eof || c() == '/' || c() == '?' || c() == '#' || is_special_backslash()) {
        // 2.1. If atSignSeen is true and buffer is the empty string, host-missing validation
        //      error, return failure.
        if (at_sign_seen_ && buffer_.empty()) {
            return std::unexpected(ParseError::host_missing);
        }
        // 2.2. Decrease pointer by buffer's code point length + 1, set buffer to the empty
        //      string, and set state to host state.
        std::ptrdiff_t code_points = 0;
        for (const char byte : buffer_) {
            code_points += (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U ? 1 : 0;
        }
        pointer_ -= code_points + 1;
        buffer_.clear();
        state_ = State::host;
        return {};
    }
    // 3. Otherwise, append c to buffer.
    append_utf8(buffer_, c());
    return {};
}

// https://url.spec.whatwg.org/#host-state
Parser::Step Parser::host_state() {
    // 1. If state override is given and url's scheme is "file": no state override.
    // 2. Otherwise, if c is U+003A (:) and insideBrackets is false, then:
    if (c() == ':' && !inside_brackets_) {
        // 2.1. If buffer is the empty string, host-missing validation error, return failure.
        if (buffer_.empty()) {
            return std::unexpected(ParseError::host_missing);
        }
        // 2.2. If state override is given and state override is hostname state: not given.
        // 2.3. Let host be the result of host parsing buffer with url is not special.
        // 2.4. If host is failure, then return failure.
        auto host = parse_host(buffer_, !is_special());
        if (!host) {
            return std::unexpected(host.error());
        }
        // 2.5. Set url's host to host, buffer to the empty string, and state to port state.
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::port;
        return {};
    }
    // 3. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
    //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then decrease
    //    pointer by 1, and then:
    if (c() == eof || c() == '/' || c() == '?' || c() == '#' || is_special_backslash()) {
        --pointer_;
        // 3.1. If url is special and buffer is the empty string, host-missing validation
        //      error, return failure.
        if (is_special() && buffer_.empty()) {
            return std::unexpected(ParseError::host_missing);
        }
        // 3.2. Otherwise, if state override is given, ...: not given.
        // 3.3. Let host be the result of host parsing buffer with url is not special.
        // 3.4. If host is failure, then return failure.
        auto host = parse_host(buffer_, !is_special());
        if (!host) {
            return std::unexpected(host.error());
        }
        // 3.5. Set url's host to host, buffer to the empty string, and state to path start
        //      state.
        url_.host_ = std::move(*host);
        buffer_.clear();
        state_ = State::path_start;
        return {};
    }
    // 4. Otherwise: 1. If c is U+005B ([), then set insideBrackets to true. 2. If c is
    //    U+005D (]), then set insideBrackets to false. 3. Append c to buffer.
    if (c() == '[') {
        inside_brackets_ = true;
    } else if (c() == ']') {
        inside_brackets_ = false;
    }
    append_utf8(buffer_, c());
    return {};
}

// https://url.spec.whatwg.org/#port-state
Parser::Step Parser::port_state() {
    // 1. If c is an ASCII digit, append c to buffer.
    if (is_ascii_digit(c())) {
        buffer_.push_back(static_cast<char>(c()));
        return {};
    }
    // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
    //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); or state override
    //    is given; then:
    if (c() == eof || c() == '/' || c() == '?' || c() == '#' || is_special_backslash()) {
        // 2.1. If buffer is not the empty string, then:
        if (!buffer_.empty()) {
            // 2.1.1. Let port be the mathematical integer value that is represented by buffer
            //        in radix-10 using ASCII digits for digits with values 0 through 9.
            // 2.1.2. If port is greater than 2^16 − 1, port-out-of-range validation error,
            //        return failure.
            // Checked digit by digit: the value only grows, and a long run of digits must not
            // wrap round to a small port.
            std::uint32_t port = 0;
            for (const char digit : buffer_) {
                port = port * 10U + static_cast<std::uint32_t>(digit - '0');
                if (port > 0xFFFFU) {
                    return std::unexpected(ParseError::port_out_of_range);
                }
            }
            // 2.1.3. Set url's port to null, if port is url's scheme's default port; otherwise
            //        to port.
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url_.scheme_) == value) {
                url_.port_.reset();
            } else {
                url_.port_ = value;
            }
            // 2.1.4. Set buffer to the empty string.
            buffer_.clear();
        }
        // 2.2. If state override is given, then return failure: not given.
        // 2.3. Set state to path start state and decrease pointer by 1.
        state_ = State::path_start;
        --pointer_;
        return {};
    }
    // 3. Otherwise, port-invalid validation error, return failure.
    return std::unexpected(ParseError::port_invalid);
}

// https://url.spec.whatwg.org/#file-state
Parser::Step Parser::file_state() {
    // 1. Set url's scheme to "file". 2. Set url's host to the empty string.
    url_.scheme_ = "file";
    url_.host_ = Host::empty();
    // 3. If c is U+002F (/) or U+005C (\), then: if c is U+005C (\), invalid-reverse-solidus
    //    validation error; set state to file slash state.
    if (c() == '/' || c() == '\\') {
        state_ = State::file_slash;
        return {};
    }
    // 4. Otherwise, if base is non-null and base's scheme is "file": there is no base.
    // 5. Otherwise, set state to path state, and decrease pointer by 1.
    state_ = State::path;
    --pointer_;
    return {};
}

// https://url.spec.whatwg.org/#file-slash-state
Parser::Step Parser::file_slash_state() {
    // 1. If c is U+002F (/) or U+005C (\), then: if c is U+005C (\), invalid-reverse-solidus
    //    validation error; set state to file host state.
    if (c() == '/' || c() == '\\') {
        state_ = State::file_host;
        return {};
    }
    // 2. Otherwise: 1. If base is non-null and base's scheme is "file": there is no base.
    //    2. Set state to path state, and decrease pointer by 1.
    state_ = State::path;
    --pointer_;
    return {};
}

// https://url.spec.whatwg.org/#file-host-state
Parser::Step Parser::file_host_state() {
    // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#), then
    //    decrease pointer by 1 and then:
    if (c() == eof || c() == '/' || c() == '\\' || c() == '?' || c() == '#') {
        --pointer_;
        // 1.1. If state override is not given and buffer is a Windows drive letter,
        //      file-invalid-Windows-drive-letter-host validation error, set state to path
        //      state. (buffer is not reset here and instead used in the path state.)
        if (is_windows_drive_letter(buffer_)) {
            state_ = State::path;
            return {};
        }
        // 1.2. Otherwise, if buffer is the empty string, then: 1. Set url's host to the empty
        //      string. 2. If state override is given, then return. 3. Set state to path start
        //      state.
        if (buffer_.empty()) {
            url_.host_ = Host::empty();
            state_ = State::path_start;
            return {};
        }
        // 1.3. Otherwise, run these steps:
        //      1. Let host be the result of host parsing buffer with url is not special.
        //      2. If host is failure, then return failure.
        auto host = parse_host(buffer_, !is_special());
        if (!host) {
            return std::unexpected(host.error());
        }
        //      3. If host is "localhost", then set host to the empty string.
        //      4. Set url's host to host.
        if (host->kind() == HostKind::domain && host->serialized() == "localhost") {
            url_.host_ = Host::empty();
        } else {
            url_.host_ = std::move(*host);
        }
        //      5. If state override is given, then return.
        //      6. Set buffer to the empty string and state to path start state.
        buffer_.clear();
        state_ = State::path_start;
        return {};
    }
    // 2. Otherwise, append c to buffer.
    append_utf8(buffer_, c());
    return {};
}

// https://url.spec.whatwg.org/#path-start-state
Parser::Step Parser::path_start_state() {
    // 1. If url is special, then: 1. If c is U+005C (\), invalid-reverse-solidus validation
    //    error. 2. Set state to path state. 3. If c is neither U+002F (/) nor U+005C (\),
    //    then decrease pointer by 1.
    if (is_special()) {
        state_ = State::path;
        if (c() != '/' && c() != '\\') {
            --pointer_;
        }
        return {};
    }
    // 2. Otherwise, if state override is not given and c is U+003F (?), set url's query to
    //    the empty string and state to query state.
    if (c() == '?') {
        url_.query_.emplace();
        state_ = State::query;
        return {};
    }
    // 3. Otherwise, if state override is not given and c is U+0023 (#), set url's fragment
    //    to the empty string and state to fragment state.
    if (c() == '#') {
        url_.fragment_.emplace();
        state_ = State::fragment;
        return {};
    }
    // 4. Otherwise, if c is not the EOF code point: 1. Set state to path state. 2. If c is
    //    not U+002F (/), then decrease pointer by 1.
    if (c() != eof) {
        state_ = State::path;
        if (c() != '/') {
            --pointer_;
        }
    }
    // 5. Otherwise, if state override is given and url's host is null, ...: not given.
    return {};
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void Parser::shorten_path() {
    // 1. Assert: url does not have an opaque path. 2. Let path be url's path.
    auto& path = url_.path_;
    // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows
    //    drive letter, then return.
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
        return;
    }
    // 4. Remove path's last item, if any.
    if (!path.empty()) {
        path.pop_back();
    }
}

// https://url.spec.whatwg.org/#path-state
Parser::Step Parser::path_state() {
    // 1. If one of the following is true: c is the EOF code point or U+002F (/); url is
    //    special and c is U+005C (\); state override is not given and c is U+003F (?) or
    //    U+0023 (#); then:
    const bool slash = c() == '/' || is_special_backslash();
    if (c() == eof || slash || c() == '?' || c() == '#') {
        // 1.1. If url is special and c is U+005C (\), invalid-reverse-solidus validation
        //      error.
        // 1.2. If buffer is a double-dot URL path segment, then: 1. Shorten url's path. 2. If
        //      neither c is U+002F (/), nor url is special and c is U+005C (\), append the
        //      empty string to url's path.
        if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!slash) {
                url_.path_.emplace_back();
            }
        } else if (is_single_dot_segment(buffer_)) {
            // 1.3. Otherwise, if buffer is a single-dot URL path segment and if neither c is
            //      U+002F (/), nor url is special and c is U+005C (\), append the empty string
            //      to url's path.
            if (!slash) {
                url_.path_.emplace_back();
            }
        } else {
            // 1.4. Otherwise, if buffer is not a single-dot URL path segment, then:
            //      1. If url's scheme is "file", url's path is empty, and buffer is a Windows
            //         drive letter, then replace the second code point in buffer with U+003A
            //         (:). (A platform-independent Windows drive letter quirk.)
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
                buffer_[1] = ':';
            }
            //      2. Append buffer to url's path.
            url_.path_.push_back(std::move(buffer_));
        }
        // 1.5. Set buffer to the empty string.
        buffer_.clear();
        // 1.6. If c is U+003F (?), then set url's query to the empty string and state to query
        //      state.
        if (c() == '?') {
            url_.query_.emplace();
            state_ = State::query;
        }
        // 1.7. If c is U+0023 (#), then set url's fragment to the empty string and state to
        //      fragment state.
        if (c() == '#') {
            url_.fragment_.emplace();
            state_ = State::fragment;
        }
        return {};
    }
    // 2. Otherwise, run these steps:
    //    1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation
    //       error.
    //    2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
    //       invalid-URL-unit validation error.
    //    3. UTF-8 percent-encode c using the path percent-encode set and append the result
    //       to buffer.
    utf8_percent_encode(c(), PercentEncodeSet::path, buffer_);
    return {};
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
Parser::Step Parser::opaque_path_state() {
    // 1. If c is U+003F (?), then set url's query to the empty string and state to query
    //    state.
    if (c() == '?') {
        url_.query_.emplace();
        state_ = State::query;
        return {};
    }
    // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and
    //    state to fragment state.
    if (c() == '#') {
        url_.fragment_.emplace();
        state_ = State::fragment;
        return {};
    }
    // 3. Otherwise, if c is U+0020 SPACE: 1. If remaining starts with U+003F (?) or U+0023
    //    (#), then append "%20" to url's path. 2. Otherwise, append U+0020 SPACE to url's
    //    path.
    if (c() == ' ') {
        if (remaining_starts_with('?') || remaining_starts_with('#')) {
            url_.opaque_path_ += "%20";
        } else {
            url_.opaque_path_.push_back(' ');
        }
        return {};
    }
    // 4. Otherwise, if c is not the EOF code point: 1. If c is not a URL code point and not
    //    U+0025 (%), invalid-URL-unit validation error. 2. If c is U+0025 (%) and remaining
    //    does not start with two ASCII hex digits, invalid-URL-unit validation error.
    //    3. UTF-8 percent-encode c using the C0 control percent-encode set and append the
    //    result to url's path.
    if (c() != eof) {
        utf8_percent_encode(c(), PercentEncodeSet::c0_control, url_.opaque_path_);
    }
    return {};
}

// https://url.spec.whatwg.org/#query-state
Parser::Step Parser::query_state() {
    // 1. If encoding is not UTF-8 and ...: the encoding is always UTF-8 here.
    // 2. If one of the following is true: state override is not given and c is U+0023 (#);
    //    c is the EOF code point; then:
    //    1. Let queryPercentEncodeSet be the special-query percent-encode set if url is
    //       special; otherwise the query percent-encode set.
    //    2. Percent-encode after encoding, with encoding, buffer, and
    //       queryPercentEncodeSet, and append the result to url's query.
    //    3. Set buffer to the empty string.
    //    4. If c is U+0023 (#), then set url's fragment to the empty string and state to
    //       fragment state.
    // 3. Otherwise, if c is not the EOF code point: (validation errors) append c to buffer.
    // With UTF-8 as the encoding, percent-encoding each code point as it comes gives the
    // same query as buffering the code points and encoding them at the end.
    if (c() == '#') {
        url_.fragment_.emplace();
        state_ = State::fragment;
        return {};
    }
    if (c() != eof) {
        utf8_percent_encode(c(),
                            is_special() ? PercentEncodeSet::special_query : PercentEncodeSet::query,
                            *url_.query_);
    }
    return {};
}

// https://url.spec.whatwg.org/#fragment-state
Parser::Step Parser::fragment_state() {
    // 1. If c is not the EOF code point, then: 1. If c is not a URL code point and not
    //    U+0025 (%), invalid-URL-unit validation error. 2. If c is U+0025 (%) and remaining
    //    does not start with two ASCII hex digits, invalid-URL-unit validation error.
    //    3. UTF-8 percent-encode c using the fragment percent-encode set and append the
    //    result to url's fragment.
    if (c() != eof) {
        utf8_percent_encode(c(), PercentEncodeSet::fragment, *url_.fragment_);
    }
    return {};
}

}  // namespace kaldo::url::detail

namespace kaldo::url {

// https://url.spec.whatwg.org/#concept-basic-url-parser, steps 1 to 8.
std::expected<Url, ParseError> parse(std::string_view input) noexcept {
    std::u32string code_points = detail::utf8_decode(input);
    // 1. If url is not given: 1. Set url to a new URL. 2. If input contains any leading or
    //    trailing C0 control or space, invalid-URL-unit validation error. 3. Remove any
    //    leading and trailing C0 control or space from input.
    std::size_t begin = 0;
    std::size_t end = code_points.size();
    while (begin < end && detail::is_c0_control_or_space(code_points[begin])) {
        ++begin;
    }
    while (end > begin && detail::is_c0_control_or_space(code_points[end - 1])) {
        --end;
    }
    // 2. If input contains any ASCII tab or newline, invalid-URL-unit validation error.
    // 3. Remove all ASCII tab or newline from input.
    std::u32string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        if (!detail::is_ascii_tab_or_newline(code_points[i])) {
            cleaned.push_back(code_points[i]);
        }
    }
    code_points = std::u32string();
    // 4. Let state be state override if given, or scheme start state otherwise.
    // 5. Set encoding to UTF-8. 6. Let buffer be the empty string. 7. Let atSignSeen,
    //    insideBrackets, and passwordTokenSeen be false. 8. Let pointer be a pointer for
    //    input.
    detail::Parser parser(std::move(cleaned));
    return parser.run();
}

}  // namespace kaldo::url
