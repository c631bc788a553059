// Shared by the build-time generators: writing a C++ source file that holds a byte array,
// and small helpers for their command lines. Runs on the build machine only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::tools {

// A qualified C++ name split into its namespace ("kaldo::generated") and its last part.
struct QualifiedName {
    std::string name_space;
    std::string symbol;
};

// Accepts "a::b::symbol" or "symbol"; every part a C++ identifier of [A-Za-z_][A-Za-z0-9_]*.
[[nodiscard]] std::expected<QualifiedName, std::string> parse_qualified_name(std::string_view text);

// The whole file, or a French sentence naming it.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path);

// Replaces the file at once (write beside, then rename), so an interrupted build never
// leaves half a source behind with a fresh time stamp.
[[nodiscard]] std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                                     std::string_view contents);

// A source defining `const std::uint8_t <symbol>[]` and `const std::size_t <symbol>_size`
// with external linkage in the namespace. `origin` goes into the heading comment.
[[nodiscard]] std::string array_source(const QualifiedName& name, std::span<const std::uint8_t> bytes,
                                       std::string_view origin);

// Declarations matching array_source, for code that uses the array.
[[nodiscard]] std::string array_declaration(const QualifiedName& name);

// A C++ string literal with every byte that is not plain printable ASCII written in octal.
[[nodiscard]] std::string cpp_string_literal(std::string_view text);

}  // namespace kaldo::tools
