// Serializing a parsed URL and the URL API's getters.
#include "kaldo/url/url.h"

#include "scheme.h"

namespace kaldo::url {

bool Url::is_special() const noexcept { return detail::is_special_scheme(scheme_); }

std::optional<std::string_view> Url::query() const noexcept {
    if (!query_) {
        return std::nullopt;
    }
    return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (!fragment_) {
        return std::nullopt;
    }
    return std::string_view(*fragment_);
}

// https://url.spec.whatwg.org/#concept-url-serializer (exclude fragment false)
std::string Url::href() const {
    // 1. Let output be url's scheme and U+003A (:) concatenated.
    std::string output = scheme_;
    output.push_back(':');
    // 2. If url's host is non-null:
    if (host_) {
        // 2.1. Append "//" to output.
        output += "//";
        // 2.2. If url includes credentials, then: 1. Append url's username to output. 2. If
        //      url's password is not the empty string, then append U+003A (:), followed by
        //      url's password, to output. 3. Append U+0040 (@) to output.
        if (includes_credentials()) {
            output += username_;
            if (!password_.empty()) {
                output.push_back(':');
                output += password_;
            }
            output.push_back('@');
        }
        // 2.3. Append url's host, serialized, to output.
        output += host_->serialized();
        // 2.4. If url's port is non-null, append U+003A (:) followed by url's port,
        //      serialized, to output.
        if (port_) {
            output.push_back(':');
            output += std::to_string(*port_);
        }
    }
    // 3. If url's host is null, url does not have an opaque path, url's path's size is
    //    greater than 1, and url's path[0] is the empty string, then append U+002F (/)
    //    followed by U+002E (.) to output. (Otherwise "sc:/.//p" would come back as
    //    "sc://p", a URL with host "p".)
    if (!host_ && !has_opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        output += "/.";
    }
    // 4. Append the result of URL path serializing url to output.
    output += pathname();
    // 5. If url's query is non-null, append U+003F (?), followed by url's query, to output.
    if (query_) {
        output.push_back('?');
        output += *query_;
    }
    // 6. If exclude fragment is false and url's fragment is non-null, then append U+0023
    //    (#), followed by url's fragment, to output.
    if (fragment_) {
        output.push_back('#');
        output += *fragment_;
    }
    // 7. Return output.
    return output;
}

// https://url.spec.whatwg.org/#concept-url-origin and, for its serialization,
// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Url::origin() const {
    // "blob": 1. If url's blob URL entry is non-null, return its environment's origin
    // (there are no blob URL entries here). 2. Let pathURL be the result of parsing the
    // result of URL path serializing url. 3. If pathURL is failure, then return a new opaque
    // origin. 4. If pathURL's scheme is "http", "https", or "file", then return pathURL's
    // origin. 5. Return a new opaque origin.
    if (scheme_ == "blob") {
        const auto path_url = parse(pathname());
        if (path_url && (path_url->scheme_ == "http" || path_url->scheme_ == "https" ||
                         path_url->scheme_ == "file")) {
            return path_url->origin();
        }
        return "null";
    }
    // "ftp", "http", "https", "ws", "wss": return the tuple origin (url's scheme, url's
    // host, url's port, null).
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
        scheme_ == "wss") {
        std::string output = scheme_ + "://";
        output += hostname();
        if (port_) {
            output.push_back(':');
            output += std::to_string(*port_);
        }
        return output;
    }
    // "file": left to the implementation; an opaque origin, as in most browsers.
    // Otherwise: return a new opaque origin. Opaque origins serialize as "null".
    return "null";
}

// https://url.spec.whatwg.org/#dom-url-protocol
std::string Url::protocol() const { return scheme_ + ":"; }

// https://url.spec.whatwg.org/#dom-url-host
std::string Url::host() const {
    // 1. Let url be this's URL. 2. If url's host is null, then return the empty string.
    if (!host_) {
        return {};
    }
    // 3. If url's port is null, return url's host, serialized.
    std::string output(host_->serialized());
    // 4. Return url's host, serialized, followed by U+003A (:) and url's port, serialized.
    if (port_) {
        output.push_back(':');
        output += std::to_string(*port_);
    }
    return output;
}

// https://url.spec.whatwg.org/#dom-url-hostname
std::string_view Url::hostname() const noexcept {
    // 1. If this's URL's host is null, then return the empty string.
    // 2. Return this's URL's host, serialized.
    return host_ ? host_->serialized() : std::string_view();
}

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const {
    // 1. If url has an opaque path, then return url's path.
    if (has_opaque_path_) {
        return opaque_path_;
    }
    // 2. Let output be the empty string.
    // 3. For each segment of url's path: append U+002F (/) followed by segment to output.
    std::string output;
    for (const auto& segment : path_) {
        output.push_back('/');
        output += segment;
    }
    // 4. Return output.
    return output;
}

// https://url.spec.whatwg.org/#dom-url-search
std::string Url::search() const {
    // 1. If this's URL's query is either null or the empty string, then return the empty
    //    string. 2. Return U+003F (?), followed by this's URL's query.
    if (!query_ || query_->empty()) {
        return {};
    }
    return "?" + *query_;
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string Url::hash() const {
    // 1. If this's URL's fragment is either null or the empty string, then return the empty
    //    string. 2. Return U+0023 (#), followed by this's URL's fragment.
    if (!fragment_ || fragment_->empty()) {
        return {};
    }
    return "#" + *fragment_;
}

}  // namespace kaldo::url
