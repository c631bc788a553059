// kaldo-embed: compresses one file with brotli and writes it as a C++ byte array, so an
// embedded page costs its compressed size in the program and is expanded when served.
//   kaldo-embed --input FILE --output FILE.cpp --symbol ns::name
#include <brotli/encode.h>

#include <array>
#include <cstdio>
#include <vector>

#include "options.h"
#include "source_writer.h"

namespace {

using kaldo::tools::OptionSpec;

// Option parsing feeds run, which validates the symbol name before it touches the disk, then reads
// the input, compresses it in memory and formats the bytes as source text. Writing the output
// comes last, so a failure in an earlier step leaves an existing output file as it was. Exit
// status 2 means a bad command line, and 1 means that reading, compressing or writing failed.
constexpr std::array<OptionSpec, 3> option_specs = {{
    {"input", 1, true, false},
    {"output", 1, true, false},
    {"symbol", 1, true, false},
}};

std::expected<std::vector<std::uint8_t>, std::string> compress(const std::vector<std::uint8_t>& input) {
    // The buffer is sized for the worst case up front, since the one-shot encoder cannot grow it.
    std::vector<std::uint8_t> output(BrotliEncoderMaxCompressedSize(input.size()) + 16);
    std::size_t size = output.size();
    // size goes in as the buffer's capacity and comes back as the number of bytes written, which
    // the resize below relies on to cut the unused tail.
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                              input.data(), &size, output.data()) != BROTLI_TRUE) {
        return std::unexpected(std::string("la compression brotli a échoué."));
    }
    output.resize(size);
    return output;
}

int run(int argc, char** argv) {
    const auto options = kaldo::tools::parse_options(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)),
                                                     option_specs);
    if (!options) {
        std::fprintf(stderr, "kaldo-embed : %s\n", options.error().c_str());
        return 2;
    }
    const auto& input_path = kaldo::tools::single(*options, "input");
    const auto name = kaldo::tools::parse_qualified_name(kaldo::tools::single(*options, "symbol"));
    if (!name) {
        std::fprintf(stderr, "kaldo-embed : %s\n", name.error().c_str());
        return 2;
    }
    const auto input = kaldo::tools::read_file(input_path);
    if (!input) {
        std::fprintf(stderr, "kaldo-embed : %s\n", input.error().c_str());
        return 1;
    }
    const auto compressed = compress(*input);
    if (!compressed) {
        std::fprintf(stderr, "kaldo-embed : %s : %s\n", input_path.c_str(), compressed.error().c_str());
        return 1;
    }
    // The label states the quality as text, so it must change together with BROTLI_MAX_QUALITY in
    // compress.
    const auto source = kaldo::tools::array_source(*name, *compressed, input_path + " (brotli, qualité 11)");
    if (auto written = kaldo::tools::write_file_atomically(kaldo::tools::single(*options, "output"), source); !written) {
        std::fprintf(stderr, "kaldo-embed : %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kaldo-embed : erreur inattendue : %s\n", error.what());
        return 1;
    }
}
