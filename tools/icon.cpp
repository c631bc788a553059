// kaldo-icon: decodes a PNG into 8-bit RGBA, rows top to bottom, checks its size and
// writes the pixels as a C++ byte array: the default window icon costs no decoder at run
// time.
//   kaldo-icon --input FILE.png --width W --height H --output FILE.cpp --symbol ns::name
#include <png.h>

#include <array>
#include <charconv>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include "options.h"
#include "source_writer.h"

namespace {

using kaldo::tools::OptionSpec;

// The command line gives the dimensions the image must have, and run checks them and the symbol
// name before decode opens the file. decode owns the file, the libpng structures and the buffers,
// while read_rgba does the libpng work that may end in a long jump. Both kinds of failure, a jump
// or a plain false, leave their text in the shared PngFailure, which decode turns into an error.
// Only a complete pixel buffer reaches the source writer.
constexpr std::array<OptionSpec, 5> option_specs = {{
    {"input", 1, true, false},
    {"width", 1, true, false},
    {"height", 1, true, false},
    {"output", 1, true, false},
    {"symbol", 1, true, false},
}};

// A fixed array lets the error handler store its text without allocating, so no string is left
// half-built when the jump happens. Longer messages are truncated to 511 characters plus the
// terminator.
struct PngFailure {
    char message[512] = {};
};

// libpng reports through these and never returns from an error: the handler jumps back to
// the setjmp point in read_rgba.
void on_png_error(png_structp png, png_const_charp message) {
    // This is the address of decode's failure object, registered in png_create_read_struct.
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "PNG illisible : %s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped, so an image that only triggers warnings still decodes.
void on_png_warning(png_structp, png_const_charp) {}

struct Expected {
    std::uint32_t width;
    std::uint32_t height;
};

// Every object that outlives a long jump belongs to the caller, and nothing in this frame
// needs a destructor, so jumping out of libpng skips no clean-up.
bool read_rgba(png_structp png, png_infop info, std::FILE* file, Expected expected, std::vector<std::uint8_t>& pixels,
               std::vector<png_bytep>& rows, PngFailure& failure) {
    // setjmp returns 0 on the direct call and 1 when on_png_error jumps back. It must precede the
    // libpng calls below, because an error raised before it would have no valid place to land.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // decode has already consumed the 8 signature bytes, so libpng must be told not to expect them
    // at the current file position.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Checking before the buffers are sized means a header announcing a huge image cannot cause a
    // huge allocation.
    if (width != expected.width || height != expected.height) {
        std::snprintf(failure.message, sizeof failure.message,
                      "l'image mesure %lu × %lu pixels au lieu de %lu × %lu.", static_cast<unsigned long>(width),
                      static_cast<unsigned long>(height), static_cast<unsigned long>(expected.width),
                      static_cast<unsigned long>(expected.height));
        return false;
    }

    const int color_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    // The transformations from here on bring each PNG colour type to four 8-bit channels. For
    // example, 2-bit gray with no tRNS chunk is expanded to 8 bits, then to RGB, then given an
    // alpha channel.
    if (bit_depth == 16) png_set_scale_16(png);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A tRNS chunk becomes a real alpha channel, so the result is remembered to avoid adding a
    // second, opaque one below.
    const bool has_transparency_chunk = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (has_transparency_chunk) png_set_tRNS_to_alpha(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_transparency_chunk) {
        // The filler goes after the colour bytes, giving the order R, G, B, A with every pixel
        // fully opaque.
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // This applies the requested transformations to info, so png_get_rowbytes below reports the
    // converted row size. Any new transformation must be requested before this call.
    png_read_update_info(png, info);

    const std::size_t row_bytes = std::size_t{width} * 4;
    // Guards the row pointers: if libpng wrote more than four bytes per pixel, each row would run
    // into the next and the last would overrun the buffer.
    if (png_get_rowbytes(png, info) != row_bytes) {
        std::snprintf(failure.message, sizeof failure.message, "conversion en RGBA 8 bits impossible.");
        return false;
    }
    // With both sides capped at 4096 by parse_dimension, this is at most 4096 × 4 × 4096 =
    // 67,108,864 bytes.
    pixels.resize(row_bytes * height);
    rows.resize(height);
    // The rows point into pixels, which must not be resized again until png_read_image is done.
    for (std::size_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * row_bytes;
    png_read_image(png, rows.data());
    // Reads the chunks after the image data too, so an error there also rejects the file.
    png_read_end(png, nullptr);
    return true;
}

struct FileClose {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

std::expected<std::vector<std::uint8_t>, std::string> decode(const std::string& path, Expected expected) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::unexpected("impossible d'ouvrir « " + path + " ».");
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0) {
        return std::unexpected("« " + path + " » n'est pas un fichier PNG.");
    }
    // libpng keeps this object's address, so it must outlive png.
    PngFailure failure;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (png == nullptr) return std::unexpected(std::string("libpng n'a pas pu démarrer."));
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::unexpected(std::string("libpng n'a pas pu démarrer."));
    }
    // These live here rather than in read_rgba so that their destructors still run normally after
    // a long jump.
    std::vector<std::uint8_t> pixels;
    std::vector<png_bytep> rows;
    const bool read = read_rgba(png, info, file.get(), expected, pixels, rows, failure);
    // Runs on success and failure alike; the message stays readable afterwards because failure is
    // not owned by libpng.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) return std::unexpected("« " + path + " » : " + failure.message);
    return pixels;
}

std::expected<std::uint32_t, std::string> parse_dimension(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "64px" stops at the "p" and is refused, as are "", "-1" and
    // "0". "5000" parses but exceeds the limit.
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 4096) {
        return std::unexpected("dimension « " + text + " » invalide (entier de 1 à 4096).");
    }
    return value;
}

int run(int argc, char** argv) {
    const auto options = kaldo::tools::parse_options(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), option_specs);
    if (!options) {
        std::fprintf(stderr, "kaldo-icon : %s\n", options.error().c_str());
        return 2;
    }
    const auto width = parse_dimension(kaldo::tools::single(*options, "width"));
    const auto height = parse_dimension(kaldo::tools::single(*options, "height"));
    const auto name = kaldo::tools::parse_qualified_name(kaldo::tools::single(*options, "symbol"));
    // All three values are parsed first, but only the first error is reported, in the order width,
    // height, symbol.
    for (const auto* error : {width ? nullptr : &width.error(), height ? nullptr : &height.error(),
                              name ? nullptr : &name.error()}) {
        if (error != nullptr) {
            std::fprintf(stderr, "kaldo-icon : %s\n", error->c_str());
            return 2;
        }
    }
    const auto& input = kaldo::tools::single(*options, "input");
    const auto pixels = decode(input, Expected{*width, *height});
    if (!pixels) {
        std::fprintf(stderr, "kaldo-icon : %s\n", pixels.error().c_str());
        return 1;
    }
    const auto source = kaldo::tools::array_source(
        *name, *pixels, input + " (RGBA 8 bits, " + std::to_string(*width) + " × " + std::to_string(*height) + ")");
    if (auto written = kaldo::tools::write_file_atomically(kaldo::tools::single(*options, "output"), source); !written) {
        std::fprintf(stderr, "kaldo-icon : %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kaldo-icon : erreur inattendue : %s\n", error.what());
        return 1;
    }
}
