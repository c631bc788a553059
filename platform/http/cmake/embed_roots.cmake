# cmake -DINPUT=bundle.pem -DOUTPUT=builtin_roots.cpp -P embed_roots.cmake
# Writes the PEM bundle as a byte array, so the program carries its own roots and never
# reads a trust store at run time.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
if(digits EQUAL 0)
  message(FATAL_ERROR "Le fichier de certificats racines ${INPUT} est vide.")
endif()
math(EXPR size "${digits} / 2")
string(REPEAT "[0-9a-f]" 32 row)
string(REGEX REPLACE "(${row})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"builtin_roots.h\"\n\n"
  "namespace kaldo::http::detail {\n\n"
  "const unsigned char builtin_roots[] = {\n${bytes}\n};\n"
  "const std::size_t builtin_roots_size = ${size};\n\n"
  "}  // namespace kaldo::http::detail\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
