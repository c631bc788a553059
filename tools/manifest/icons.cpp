// kaldo-manifest, icon checks: see icons.h.
#include "icons.h"

#include <algorithm>
#include <vector>

#include "reading.h"
#include "source_writer.h"

namespace kaldo::tools::manifest {
namespace {

namespace fs = std::filesystem;

// An icon file is judged by its header alone: the image data is never decoded, so a file with a
// good header and damaged content passes. icon_problem returns nothing when the file fits and a
// message otherwise. This helper does no bounds check, so each caller first makes sure that four
// bytes exist at the offset.
std::uint32_t big_endian_32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

}  // namespace

std::optional<std::string> icon_problem(const fs::path& path, const IconFile& expected) {
    std::error_code error;
    // With the error_code overload, a path that cannot be examined is reported as missing instead
    // of throwing.
    if (!fs::is_regular_file(path, error)) return "le fichier d'icône " + guillemets(path.string()) + " n'existe pas.";
    const auto bytes = kaldo::tools::read_file(path);
    if (!bytes) return bytes.error();
    switch (expected.format) {
    case IconFile::Format::png: {
        constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        // 24 bytes cover the signature (8), the chunk length and type (4 + 4), then width and
        // height (4 + 4). The size test must come first, as it protects the reads after it.
        if (bytes->size() < 24 || !std::equal(signature.begin(), signature.end(), bytes->begin()) ||
            std::string_view(reinterpret_cast<const char*>(bytes->data() + 12), 4) != "IHDR") {
            return guillemets(path.string()) + " n'est pas un fichier PNG.";
        }
        const auto width = big_endian_32(*bytes, 16);
        const auto height = big_endian_32(*bytes, 20);
        if (width != expected.size || height != expected.size) {
            return guillemets(path.string()) + " mesure " + std::to_string(width) + " × " + std::to_string(height) +
                   " pixels au lieu de " + std::to_string(expected.size) + " × " + std::to_string(expected.size) + ".";
        }
        return std::nullopt;
    }
    case IconFile::Format::icns:
        // The length stored at offset 4 counts the whole file, header included, so a truncated
        // file is refused. The expected size is not compared for icns or ico.
        if (bytes->size() < 8 || std::string_view(reinterpret_cast<const char*>(bytes->data()), 4) != "icns" ||
            big_endian_32(*bytes, 4) != bytes->size()) {
            return guillemets(path.string()) + " n'est pas un jeu d'icônes macOS (icns).";
        }
        return std::nullopt;
    case IconFile::Format::ico:
        // The header is three little-endian 16-bit values: 0, type 1, and a nonzero image count.
        // For example, 00 00 01 00 03 00 announces three images.
        if (bytes->size() < 6 || (*bytes)[0] != 0 || (*bytes)[1] != 0 || (*bytes)[2] != 1 || (*bytes)[3] != 0 ||
            ((*bytes)[4] == 0 && (*bytes)[5] == 0)) {
            return guillemets(path.string()) + " n'est pas un fichier d'icônes Windows (ico).";
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kaldo::tools::manifest
