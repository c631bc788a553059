// kaldo-manifest, code generation: the checked manifest as the C++ source of the
// program's generated_manifest().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inputs.h"
#include "kaldo/shell/manifest.h"

namespace kaldo::tools::manifest {

// The whole source file. `origin` names the files it comes from, for its heading.
[[nodiscard]] std::string generated_source(const kaldo::shell::Manifest& m, const std::vector<AssetSpec>& assets,
                                           const WindowIconSpec& icon, std::string_view origin);

}  // namespace kaldo::tools::manifest
