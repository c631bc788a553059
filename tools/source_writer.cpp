// Writing generated C++ sources for the build-time tools.
#include "source_writer.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kaldo::tools {
namespace {

bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

}  // namespace

std::expected<QualifiedName, std::string> parse_qualified_name(std::string_view text) {
    QualifiedName name;
    std::size_t start = 0;
    while (true) {
        const auto sep = text.find("::", start);
        const auto part = text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (!is_identifier(part)) {
            return std::unexpected("« " + std::string(text) + " » n'est pas un nom C++ qualifié valable.");
        }
        if (sep == std::string_view::npos) {
            name.symbol = std::string(part);
            return name;
        }
        if (!name.name_space.empty()) name.name_space += "::";
        name.name_space += part;
        start = sep + 2;
    }
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("impossible d'ouvrir « " + path.string() + " ».");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("impossible de lire « " + path.string() + " ».");
    return bytes;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected("impossible de créer « " + temporary.string() + " ».");
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.flush();
        if (!out) return std::unexpected("impossible d'écrire « " + temporary.string() + " ».");
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return std::unexpected("impossible de remplacer « " + path.string() + " ».");
    }
    return {};
}

std::string array_declaration(const QualifiedName& name) {
    std::string out;
    const bool scoped = !name.name_space.empty();
    if (scoped) out += "namespace " + name.name_space + " {\n";
    out += "extern const std::uint8_t " + name.symbol + "[];\n";
    out += "extern const std::size_t " + name.symbol + "_size;\n";
    if (scoped) out += "}  // namespace " + name.name_space + "\n";
    return out;
}

std::string array_source(const QualifiedName& name, std::span<const std::uint8_t> bytes, std::string_view origin) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 6 + 512);
    out += "// Generated from ";
    out += origin;
    out += " at build time; do not edit.\n";
    out += "#include <cstddef>\n#include <cstdint>\n\n";
    // The declarations come first so that the const definitions get external linkage.
    out += array_declaration(name);
    out += '\n';
    const bool scoped = !name.name_space.empty();
    if (scoped) out += "namespace " + name.name_space + " {\n";
    out += "alignas(16) const std::uint8_t " + name.symbol + "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += i % 16 == 0 ? "\n    " : " ";
        out += "0x";
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0f];
        out += ',';
    }
    // A zero-length array is ill-formed; an empty input still yields a valid source.
    if (bytes.empty()) out += "0";
    out += "\n};\n";
    out += "const std::size_t " + name.symbol + "_size = " + std::to_string(bytes.size()) + ";\n";
    if (scoped) out += "}  // namespace " + name.name_space + "\n";
    return out;
}

std::string cpp_string_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7f && c != '?') {
            out += c;
        } else {
            out += '\\';
            out += static_cast<char>('0' + ((byte >> 6) & 7));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        }
    }
    out += '"';
    return out;
}

}  // namespace kaldo::tools
