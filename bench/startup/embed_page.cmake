# cmake -DINPUT=page.html -DOUTPUT=page.h -P embed_page.cmake
# Writes the page as a byte array (selection_page, selection_page_size) for one C++ file.
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _size "${_digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}: do not edit.\n#pragma once\n#include <cstddef>\n"
  "inline constexpr unsigned char selection_page[] = {\n${_bytes}\n};\n"
  "inline constexpr std::size_t selection_page_size = ${_size};\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
