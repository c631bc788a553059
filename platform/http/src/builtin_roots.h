// The root certificates compiled into the program (a PEM bundle chosen at build time).
#pragma once

#include <cstddef>

namespace kaldo::http::detail {

extern const unsigned char builtin_roots[];
extern const std::size_t builtin_roots_size;

}  // namespace kaldo::http::detail
