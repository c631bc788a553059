// kaldo-manifest: what the command line says about the program beside the manifest,
// the pages it embeds and the default window icon, checked by main.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "source_writer.h"

namespace kaldo::tools::manifest {

struct AssetSpec {
    std::string key;
    std::string mime;
    kaldo::tools::QualifiedName symbol;
};

struct WindowIconSpec {
    kaldo::tools::QualifiedName symbol;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace kaldo::tools::manifest
