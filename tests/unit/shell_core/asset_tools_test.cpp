// kaldo-icon and kaldo-embed run as the build runs them; their output is read back from
// the generated source, as the compiler would see it.
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tool_support.h"

namespace kaldo::shell::test {
namespace {

namespace fs = std::filesystem;

// Runs the two command-line tools on real files and judges them by exit code, printed message and
// the .cpp they write. Each test works in its own TemporaryFolder; after a successful run,
// array_bytes turns the generated array back into bytes. Icon bytes are compared pixel by pixel
// with formulas computed here, so the PNG fixtures and these formulas must change together.
// Embedded bytes are expanded with the Brotli library and compared with the input. The refusal
// tests also check that no output file is left: exit code 1 goes with an unusable input file, 2
// with an unusable argument.
constexpr std::uint32_t fixture_width = 5;
constexpr std::uint32_t fixture_height = 3;

// The pixel formulas of fixtures/icons/make_fixtures.py.
using Rgba = std::array<std::uint8_t, 4>;
// Every channel stays within a byte over the 5 × 3 picture: pixel (0, 0) is 17, 9, 250, 255 and
// pixel (4, 2) is 177, 149, 50, 107. A larger fixture would wrap in the casts, since red passes
// 255 at x = 6. No two pixels are equal, so swapped rows, columns or channels show up as a
// mismatch.
Rgba pattern(std::uint32_t x, std::uint32_t y) {
    return {static_cast<std::uint8_t>(17 + 40 * x), static_cast<std::uint8_t>(9 + 70 * y),
            static_cast<std::uint8_t>(250 - 45 * x - 10 * y), static_cast<std::uint8_t>(255 - 60 * y - 7 * x)};
}
// Runs from 20 at (0, 0) to 180 at (4, 2) without wrapping, and no two pixels share a value.
std::uint8_t grey(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(20 + 15 * x + 50 * y); }

// A plain function pointer is enough because the lambdas in the table capture nothing, and it lets
// the whole table be constexpr.
struct IconCase {
    std::string_view file;
    Rgba (*expected)(std::uint32_t x, std::uint32_t y);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IconCase; without it a failing case would be printed as raw bytes.
void PrintTo(const IconCase& c, std::ostream* out) { *out << c.file; }

// One row per PNG colour type, bit depth or layout. Whatever the source format, the tool must
// deliver 8-bit RGBA, so the 16-bit and interlaced files share the expectation of rgba8.png.
constexpr std::array icon_cases = std::to_array<IconCase>({
    {"rgba8.png", [](std::uint32_t x, std::uint32_t y) { return pattern(x, y); }},
    {"rgba8_interlaced.png", [](std::uint32_t x, std::uint32_t y) { return pattern(x, y); }},
    {"rgba16.png", [](std::uint32_t x, std::uint32_t y) { return pattern(x, y); }},
    {"rgb8.png",
     [](std::uint32_t x, std::uint32_t y) {
         auto p = pattern(x, y);
         p[3] = 255;
         return p;
     }},
    {"rgb8_trns.png",
     [](std::uint32_t x, std::uint32_t y) {
         auto p = pattern(x, y);
         // No other pixel has the colour 17, 9, 250, so exactly one of the fifteen loses its
         // opacity.
         p[3] = x == 0 && y == 0 ? 0 : 255;  // the colour of the first pixel is the transparent one
         return p;
     }},
    {"palette8_trns.png", [](std::uint32_t x, std::uint32_t y) { return pattern(x, y); }},
    {"palette4.png",
     [](std::uint32_t x, std::uint32_t y) {
         auto p = pattern(x, y);
         // The fifteen distinct colours fit in the sixteen entries a 4-bit palette can hold. No
         // transparency is expected, so alpha is full.
         p[3] = 255;
         return p;
     }},
    {"grey8.png",
     [](std::uint32_t x, std::uint32_t y) {
         const auto v = grey(x, y);
         return Rgba{v, v, v, 255};
     }},
    {"grey16.png",
     [](std::uint32_t x, std::uint32_t y) {
         const auto v = grey(x, y);
         return Rgba{v, v, v, 255};
     }},
    {"grey_alpha8.png",
     [](std::uint32_t x, std::uint32_t y) {
         const auto v = grey(x, y);
         // Grey comes from one formula and alpha from the other, so a decoder that mixed up the
         // two samples would be caught.
         return Rgba{v, v, v, pattern(x, y)[3]};
     }},
    {"grey1.png",
     [](std::uint32_t x, std::uint32_t y) {
         // A 1-bit sample must be stretched to 0 or 255, not left at 0 or 1. Five pixels fill only
         // part of a byte, so the padding bits that end each PNG row are exercised too.
         const std::uint8_t v = (x + y) % 2 == 1 ? 255 : 0;
         return Rgba{v, v, v, 255};
     }},
    {"grey2.png",
     [](std::uint32_t x, std::uint32_t y) {
         // The four 2-bit values spread evenly over a byte as 0, 85, 170 and 255; pixel (1, 1)
         // gives 3 × 85 = 255.
         const auto v = static_cast<std::uint8_t>(((x + 2 * y) % 4) * 85);
         return Rgba{v, v, v, 255};
     }},
});

fs::path icon_fixture(std::string_view file) { return fs::path(KALDO_TEST_FIXTURES_DIR) / "icons" / std::string(file); }

// Width and height are text, not numbers, so that the refusal test can pass values such as "5px"
// through unchanged.
ToolRun run_icon(const fs::path& input, std::string width, std::string height, const fs::path& output) {
    return run_tool(KALDO_TEST_ICON_TOOL, {"--input", input.string(), "--width", std::move(width), "--height",
                                           std::move(height), "--output", output.string(), "--symbol",
                                           "kaldo::generated::icon"});
}

class IconTool : public ::testing::TestWithParam<IconCase> {};

TEST_P(IconTool, DecodesIntoRgbaRowsTopToBottom) {
    TemporaryFolder folder;
    const auto output = folder.path() / "icon.cpp";
    const auto run = run_icon(icon_fixture(GetParam().file), "5", "3", output);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto bytes = array_bytes(output);
    // Must be an ASSERT: the loop below indexes up to byte 59 without checking, so it may only run
    // on exactly 5 × 3 × 4 = 60 bytes.
    ASSERT_EQ(bytes.size(), std::size_t{fixture_width} * fixture_height * 4);
    for (std::uint32_t y = 0; y < fixture_height; ++y) {
        for (std::uint32_t x = 0; x < fixture_width; ++x) {
            // Rows lie one after another without padding, four bytes to a pixel: pixel (3, 1)
            // starts at (5 + 3) × 4 = 32.
            const auto offset = (std::size_t{y} * fixture_width + x) * 4;
            const Rgba got = {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
            EXPECT_EQ(got, GetParam().expected(x, y)) << "pixel (" << x << ", " << y << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, IconTool, ::testing::ValuesIn(icon_cases),
                         [](const ::testing::TestParamInfo<IconCase>& row) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the extension is cut off: "rgba8.png" becomes "rgba8".
                             // Two files that differ only in extension would clash.
                             std::string name(row.param.file.substr(0, row.param.file.find('.')));
                             return name;
                         });

TEST(IconToolRefuses, PicturesItCannotUse) {
    TemporaryFolder folder;
    const auto not_png = folder.path() / "not.png";
    write_text(not_png, "GIF89a this is not a PNG file at all");
    const auto truncated = folder.path() / "truncated.png";
    // A PNG signature and its header chunk take 8 + 25 = 33 bytes, so 45 bytes still look like a
    // PNG at the start. The failure must therefore come from decoding, with another message than
    // for the file that is no PNG at all.
    write_text(truncated, read_text(icon_fixture("rgba8.png")).substr(0, 45));
    struct Case {
        const char* name;
        fs::path input;
        const char* width;
        const char* height;
        int exit_code;
        std::string_view message;
    };
    // Each row spoils one thing about an otherwise good call, and the message is only a fragment
    // of what the tool prints.
    const std::array<Case, 7> cases = {{
        {"width and height swapped", icon_fixture("rgba8.png"), "3", "5", 1, "mesure 5 × 3 pixels au lieu de 3 × 5"},
        {"the size the build expects", icon_fixture("rgba8.png"), "32", "32", 1, "au lieu de 32 × 32"},
        {"not a PNG", not_png, "5", "3", 1, "n'est pas un fichier PNG"},
        {"cut short", truncated, "5", "3", 1, "PNG illisible"},
        {"missing file", folder.path() / "absent.png", "5", "3", 1, "impossible d'ouvrir"},
        {"zero width", icon_fixture("rgba8.png"), "0", "3", 2, "dimension « 0 » invalide"},
        {"width not a number", icon_fixture("rgba8.png"), "5px", "3", 2, "dimension « 5px » invalide"},
    }};
    for (const auto& [name, input, width, height, exit_code, message] : cases) {
        SCOPED_TRACE(name);
        const auto output = folder.path() / "icon.cpp";
        const auto run = run_icon(input, width, height, output);
        EXPECT_EQ(run.exit_code, exit_code) << run.output;
        EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
        // The rows share one output path, so a file left by one row would also fail those after
        // it.
        EXPECT_FALSE(fs::exists(output));
    }
}

std::string brotli_decode(const std::vector<std::uint8_t>& compressed) {
    std::string out(1 << 20, '\0');
    // Goes in as the room available and comes back as the number of bytes written. Input that
    // expands beyond 1 MiB fails the expectation; the longest text used here is 30,000 bytes.
    std::size_t size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(compressed.size(), compressed.data(), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

TEST(EmbedTool, CompressedArrayExpandsToTheFileBytes) {
    std::string every_byte;
    // The counter is an int because a byte-sized one could never reach 256 and the loop would not
    // end.
    for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
    std::string repetitive;
    for (int i = 0; i < 2000; ++i) repetitive += "<p>KALDO " + std::to_string(i % 7) + "</p>\n";
    const std::array<std::pair<const char*, std::string>, 4> inputs = {{
        {"empty", ""},
        {"every byte value", every_byte},
        {"repetitive text", repetitive},
        {"utf-8 text", "Choisissez votre magasin – « Entrée » ✓\n"},
    }};
    for (const auto& [name, contents] : inputs) {
        SCOPED_TRACE(name);
        TemporaryFolder folder;
        write_text(folder.path() / "input", contents);
        const auto output = folder.path() / "page.cpp";
        const auto run = run_tool(KALDO_TEST_EMBED_TOOL, {"--input", (folder.path() / "input").string(), "--output",
                                                          output.string(), "--symbol", "kaldo::generated::page"});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const auto compressed = array_bytes(output);
        // Holds for the empty file as well: a Brotli stream of nothing still takes at least one
        // byte, and C++ has no arrays of size zero.
        EXPECT_FALSE(compressed.empty());
        EXPECT_EQ(brotli_decode(compressed), contents);
        // Only the repetitive text is long enough: 2,000 lines of 15 bytes make 30,000, so its
        // compressed form must stay under 3,000. The short inputs may well grow.
        if (contents.size() > 1000) {
            EXPECT_LT(compressed.size() * 10, contents.size());
        }
        const auto source = read_text(output);
        EXPECT_NE(source.find("namespace kaldo::generated {"), std::string::npos);
        // A const array at namespace scope is private to its source file in C++ unless declared
        // extern, so without this line other files could not link to it.
        EXPECT_NE(source.find("extern const std::uint8_t page[];"), std::string::npos);
    }
}

TEST(EmbedTool, RefusesAMissingInputAndABadSymbol) {
    TemporaryFolder folder;
    write_text(folder.path() / "input", "x");
    const auto output = folder.path() / "page.cpp";
    auto missing = run_tool(KALDO_TEST_EMBED_TOOL, {"--input", (folder.path() / "absent").string(), "--output",
                                                    output.string(), "--symbol", "kaldo::page"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.output.find("impossible d'ouvrir"), std::string::npos) << missing.output;
    // The input file exists here, so only the symbol can be at fault: a missing last name, a
    // leading digit, a single colon, a hyphen, or nothing at all.
    for (const char* symbol : {"kaldo::", "1page", "kaldo:page", "kaldo::page-html", ""}) {
        auto bad = run_tool(KALDO_TEST_EMBED_TOOL, {"--input", (folder.path() / "input").string(), "--output",
                                                    output.string(), "--symbol", symbol});
        EXPECT_EQ(bad.exit_code, 2) << symbol;
        EXPECT_NE(bad.output.find("n'est pas un nom C++"), std::string::npos) << bad.output;
    }
    // One check at the end covers all six runs, since they were all given this path.
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace kaldo::shell::test
