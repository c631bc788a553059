// kaldo-manifest, icon checks: the five icon files that the packaging settings name,
// each read just enough to know that it is what its name says.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kaldo::tools::manifest {

// The packaging settings name these files, in this order; the first one is also the
// default window icon.
struct IconFile {
    std::string_view path;
    enum class Format { png,
                        icns,
                        ico } format;
    std::uint32_t size;  // PNG only: width and height
};
constexpr std::array<IconFile, 5> icon_files = {{
    {"icons/32x32.png", IconFile::Format::png, 32},
    {"icons/128x128.png", IconFile::Format::png, 128},
    {"icons/128x128@2x.png", IconFile::Format::png, 256},
    {"icons/icon.icns", IconFile::Format::icns, 0},
    {"icons/icon.ico", IconFile::Format::ico, 0},
}};

// What is wrong with the file at `path` for `expected`, as a sentence, or nothing.
[[nodiscard]] std::optional<std::string> icon_problem(const std::filesystem::path& path, const IconFile& expected);

}  // namespace kaldo::tools::manifest
