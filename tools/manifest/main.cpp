// kaldo-manifest: checks the application manifest and its capability at build time and
// turns them into the generated_manifest() of the program. A mistake in the manifest
// fails the build with a message naming the file and the setting; it never reaches a
// start-up. Every key is known: a misspelt one is an error, not a setting left out.
//   kaldo-manifest --manifest manifest.json --capabilities DIR --identifier ID
//       [--base-domain DOMAIN] --pages-dir DIR --asset KEY MIME SYMBOL...
//       --window-icon SYMBOL WIDTH HEIGHT --output FILE.cpp
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "generation.h"
#include "icons.h"
#include "inputs.h"
#include "kaldo/shell/manifest.h"
#include "kaldo/shell/permissions.h"
#include "options.h"
#include "reading.h"
#include "source_writer.h"
#include "validation.h"

namespace {

namespace fs = std::filesystem;
using kaldo::tools::OptionSpec;
using kaldo::tools::manifest::AssetSpec;
using kaldo::tools::manifest::capability_files;
using kaldo::tools::manifest::check_pages;
using kaldo::tools::manifest::Document;
using kaldo::tools::manifest::generated_source;
using kaldo::tools::manifest::guillemets;
using kaldo::tools::manifest::icon_files;
using kaldo::tools::manifest::identifier_from_base_domain;
using kaldo::tools::manifest::identifier_problem;
using kaldo::tools::manifest::read_capability;
using kaldo::tools::manifest::read_json;
using kaldo::tools::manifest::read_manifest;
using kaldo::tools::manifest::Report;
using kaldo::tools::manifest::WindowIconSpec;

// Turns the command line into embedded pages, a window icon and a Manifest, then writes C++ source
// from them. run() takes its inputs in a fixed order: options, manifest file, capability files,
// pages folder and last the permission table. One Report is handed from step to step; a mistake is
// counted there and the run goes on, so that later steps can add theirs. Source is generated only
// while that count is zero, so a value stored after a refusal does not reach the output. The exit
// code is 2 when the options cannot be parsed, and 1 for a refused manifest, a failed write or an
// exception.
constexpr std::array<OptionSpec, 8> option_specs = {{
    {"manifest", 1, true, false},
    {"capabilities", 1, true, false},
    {"identifier", 1, true, false},
    {"base-domain", 1, false, false},
    {"pages-dir", 1, true, false},
    {"asset", 3, true, true},
    {"window-icon", 3, true, false},
    {"output", 1, true, false},
}};

// Accepts a plain decimal number from 1 to 4096. The whole text must be consumed: "32" gives 32,
// while "32px" stops at the "p" and is refused. A sign, an empty text or a number too large for 32
// bits is refused by from_chars or by the end check.
std::optional<std::uint32_t> parse_dimension(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 4096) return std::nullopt;
    return value;
}

int run(int argc, char** argv) {
    const auto options = kaldo::tools::parse_options(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), option_specs);
    if (!options) {
        std::fprintf(stderr, "kaldo-manifest : %s\n", options.error().c_str());
        return 2;
    }
    Report report;
    const fs::path manifest_file = kaldo::tools::single(*options, "manifest");
    const fs::path command_line = "(ligne de commande)";

    std::vector<AssetSpec> assets;
    // The indexes 0 to 2 rely on the count of three that option_specs gives to "asset"; change
    // both together.
    for (const auto& values : options->at("asset")) {
        AssetSpec asset{values[0], values[1], {}};
        // A key is an absolute path to a file: "/index.html" passes, while "/", "/docs/" and
        // "/../a.html" are refused. check_pages() later compares it character for character with
        // the paths found on disk.
        if (!asset.key.starts_with('/') || asset.key.size() < 2 || asset.key.find("..") != std::string::npos ||
            asset.key.back() == '/') {
            report.error(command_line, "--asset", "clé de page " + guillemets(asset.key) + " invalide (par exemple « /index.html »).");
        }
        // The search for '/' comes first because front() and back() need a text that is not empty;
        // an empty type stops at that first test.
        if (asset.mime.find('/') == std::string::npos || asset.mime.front() == '/' || asset.mime.back() == '/') {
            report.error(command_line, "--asset", "type MIME " + guillemets(asset.mime) + " invalide.");
        }
        if (auto symbol = kaldo::tools::parse_qualified_name(values[2])) {
            asset.symbol = *symbol;
        } else {
            report.error(command_line, "--asset", symbol.error());
        }
        // Runs before the push, so an entry is compared with the earlier ones and not with itself.
        if (std::any_of(assets.begin(), assets.end(), [&](const AssetSpec& a) { return a.key == asset.key; })) {
            report.error(command_line, "--asset", "la page " + guillemets(asset.key) + " est donnée deux fois.");
        }
        assets.push_back(std::move(asset));
    }

    WindowIconSpec icon;
    {
        const auto& values = options->at("window-icon").front();
        if (auto symbol = kaldo::tools::parse_qualified_name(values[0])) {
            icon.symbol = *symbol;
        } else {
            report.error(command_line, "--window-icon", symbol.error());
        }
        const auto width = parse_dimension(values[1]);
        const auto height = parse_dimension(values[2]);
        // The else-if below dereferences both values, so this test has to come before it.
        if (!width || !height) {
            report.error(command_line, "--window-icon", "dimensions invalides.");
        } else if (*width != icon_files[0].size || *height != icon_files[0].size) {
            report.error(command_line, "--window-icon",
                         "l'icône de fenêtre par défaut est " + std::string(icon_files[0].path) + ", de " +
                             std::to_string(icon_files[0].size) + " × " + std::to_string(icon_files[0].size) + " pixels.");
        } else {
            icon.width = *width;
            icon.height = *height;
        }
    }

    kaldo::shell::Manifest manifest;
    // The identifier comes from the command line alone; read_manifest() only checks that the
    // manifest file holds the placeholder in its place.
    manifest.identifier = kaldo::tools::single(*options, "identifier");
    if (auto problem = identifier_problem(manifest.identifier)) report.error(command_line, "--identifier", *problem);
    if (const auto base = options->find("base-domain"); base != options->end()) {
        // For the base domain "example.org" the expected identifier is "org.example.desktop".
        // Without the option this comparison is skipped.
        const auto expected = identifier_from_base_domain(base->second.front().front());
        if (expected != manifest.identifier) {
            report.error(command_line, "--identifier", "l'identifiant " + guillemets(manifest.identifier) + " ne suit pas la règle (domaine de base inversé puis « desktop ») : attendu " + guillemets(expected) + ".");
        }
    }

    // Collects file names without their folders, for example "manifest.json, main.json", and goes
    // to generated_source() with the checked values.
    std::string origin = manifest_file.filename().string();
    if (auto root = read_json(report, manifest_file)) {
        // The assets must be complete by now, because the page of a window is looked up among
        // them.
        read_manifest(Document(report, manifest_file), *root, manifest, assets);
    }

    const fs::path capabilities_folder = kaldo::tools::single(*options, "capabilities");
    const auto files = capability_files(report, capabilities_folder);
    // A wrong number of files does not stop the run: the files that were found are still read
    // below, so their own mistakes are reported too.
    if (files.size() != 1) {
        std::string message = "le manifeste contient exactement une capacité ; trouvé " + std::to_string(files.size()) +
                              " fichier(s) .json";
        for (const auto& file : files) message += " " + file.filename().string();
        report.error(capabilities_folder, "", message + ".");
    }
    for (const auto& file : files) {
        origin += ", " + file.filename().string();
        if (auto root = read_json(report, file)) {
            kaldo::shell::Capability capability;
            read_capability(Document(report, file), *root, capability);
            manifest.capabilities.push_back(std::move(capability));
        }
    }

    check_pages(report, kaldo::tools::single(*options, "pages-dir"), assets);

    // The table is built only to learn whether the capabilities are accepted together, and is then
    // dropped. It waits for a clean count because a refused capability may be only partly filled
    // in.
    if (report.count() == 0) {
        if (auto table = kaldo::shell::Permissions::from_capabilities(manifest.capabilities); !table) {
            report.error(capabilities_folder, "", table.error());
        }
    }
    // Returning here leaves the output file of an earlier run untouched.
    if (report.count() > 0) {
        std::fprintf(stderr, "kaldo-manifest : %zu erreur(s) ; le manifeste est refusé.\n", report.count());
        return 1;
    }
    const auto source = generated_source(manifest, assets, icon, origin);
    if (auto written = kaldo::tools::write_file_atomically(kaldo::tools::single(*options, "output"), source); !written) {
        std::fprintf(stderr, "kaldo-manifest : %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Exceptions from the filesystem or the standard library end here, so the build gets a message
    // and a failing exit code instead of an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kaldo-manifest : erreur inattendue : %s\n", error.what());
        return 1;
    }
}
