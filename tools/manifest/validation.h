// kaldo-manifest, validation: every setting of the manifest and of its capability
// checked against what this build supports, into the shell's Manifest. Mistakes go to
// the report; what could be read is kept, so that later checks can still compare.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "inputs.h"
#include "kaldo/shell/manifest.h"
#include "reading.h"

namespace kaldo::tools::manifest {

// What is wrong with a reverse-DNS bundle identifier, as a sentence, or nothing.
[[nodiscard]] std::optional<std::string> identifier_problem(std::string_view identifier);

// The identifier that the rule gives for a base domain: "kaldo.app" gives
// "app.kaldo.desktop".
[[nodiscard]] std::string identifier_from_base_domain(std::string_view base_domain);

// The manifest document: every key but the identifier, which the build sets. `assets`
// are the embedded pages that windows may name.
void read_manifest(const Document& doc, const nlohmann::json& root, kaldo::shell::Manifest& manifest,
                   const std::vector<AssetSpec>& assets);

// One capability document.
void read_capability(const Document& doc, const nlohmann::json& root, kaldo::shell::Capability& capability);

// The .json files of the capabilities folder, sorted by name.
[[nodiscard]] std::vector<std::filesystem::path> capability_files(Report& report, const std::filesystem::path& folder);

// The pages folder must hold exactly the embedded pages.
void check_pages(Report& report, const std::filesystem::path& folder, const std::vector<AssetSpec>& assets);

}  // namespace kaldo::tools::manifest
