// The states of the basic URL parser, one per state of the URL Standard.
// https://url.spec.whatwg.org/#url-parsing
#pragma once

#include <cstdint>

namespace kaldo::url::detail {

enum class State : std::uint8_t {
    scheme_start,                      // https://url.spec.whatwg.org/#scheme-start-state
    scheme,                            // https://url.spec.whatwg.org/#scheme-state
    no_scheme,                         // https://url.spec.whatwg.org/#no-scheme-state
    special_relative_or_authority,     // https://url.spec.whatwg.org/#special-relative-or-authority-state
    path_or_authority,                 // https://url.spec.whatwg.org/#path-or-authority-state
    relative,                          // https://url.spec.whatwg.org/#relative-state
    relative_slash,                    // https://url.spec.whatwg.org/#relative-slash-state
    special_authority_slashes,         // https://url.spec.whatwg.org/#special-authority-slashes-state
    special_authority_ignore_slashes,  // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
    authority,                         // https://url.spec.whatwg.org/#authority-state
    host,                              // https://url.spec.whatwg.org/#host-state
    hostname,                          // https://url.spec.whatwg.org/#hostname-state
    port,                              // https://url.spec.whatwg.org/#port-state
    file,                              // https://url.spec.whatwg.org/#file-state
    file_slash,                        // https://url.spec.whatwg.org/#file-slash-state
    file_host,                         // https://url.spec.whatwg.org/#file-host-state
    path_start,                        // https://url.spec.whatwg.org/#path-start-state
    path,                              // https://url.spec.whatwg.org/#path-state
    opaque_path,                       // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
    query,                             // https://url.spec.whatwg.org/#query-state
    fragment,                          // https://url.spec.whatwg.org/#fragment-state
};

}  // namespace kaldo::url::detail
