// kaldo-manifest run as the build runs it, on a copy of the real manifest with one
// mistake each: the build must stop, and the message must say what is wrong.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "tool_support.h"

namespace kaldo::shell::test {
namespace {

namespace fs = std::filesystem;

// Runs the manifest tool once per row of tool_cases and checks its exit code, its output and
// whether it wrote a source file. SetUp() first fills a folder from the real manifest files,
// putting a fixture's manifest.json or capabilities in their place where it has them. The test
// body then applies the row's Change to those files or to the argument list, and only after that
// calls run_tool(). A mistake comes either from a fixture folder or from a Change, and no row uses
// both. A closing test walks the fixture folders and requires a row for each.
enum class Change {
    none,
    no_capability_file,
    extra_page_file,
    missing_page,
    missing_icon,
    icon_of_wrong_size,
    icon_not_png,
    identifier_malformed,
    identifier_off_rule,
    window_icon_size,
    unknown_option,
};

struct ToolCase {
    // Also becomes the last part of the GoogleTest name, so it must be unique and made of letters,
    // digits and underscores.
    std::string_view name;
    std::string_view fixture;  // folder under fixtures/manifest; empty: the real files
    Change change;
    // 0 means accepted, 1 a refused manifest with an error count in the output, and 2 a command
    // line the tool does not understand.
    int exit_code;
    // Not looked at when exit_code is 0, since an accepted run must print nothing.
    std::string_view message;  // a fragment of what the tool prints
    std::size_t errors = 1;    // how many mistakes it reports: the fixture makes only these
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToolCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

// The array length is deduced, so a row can be added without touching a count. Name and fixture
// are separate columns and may differ: nul_byte_then_more runs the nul_byte folder. The fragments
// are compared byte for byte, accents and guillemets included.
constexpr std::array tool_cases = std::to_array<ToolCase>({
    {"real_manifest", "", Change::none, 0, ""},
    {"well_formed_window", "windows_valid", Change::none, 0, ""},
    {"version_two_numbers", "version_two_numbers", Change::none, 1, "« 0.1 » n'est pas une version sémantique"},
    {"version_leading_zero", "version_leading_zero", Change::none, 1, "« 01 » commence par un zéro"},
    {"version_prefixed", "version_prefixed", Change::none, 1, "« v0 » n'est pas un nombre"},
    {"package_version_differs", "package_version_differs", Change::none, 1, "« package.version »"},
    {"package_name_differs", "package_name_differs", Change::none, 1, "nom du produit"},
    {"unknown_permission", "unknown_permission", Change::none, 1, "« window:allow-set-size » n'existe pas"},
    {"misspelt_permission", "misspelt_permission", Change::none, 1, "« app:defaults » n'existe pas"},
    {"duplicate_permission", "duplicate_permission", Change::none, 1, "« event:default » est déjà donnée"},
    {"two_capabilities", "two_capabilities", Change::none, 1, "exactement une capacité ; trouvé 2"},
    {"no_capability", "", Change::no_capability_file, 1, "exactement une capacité ; trouvé 0"},
    {"unknown_security_key", "unknown_security_key", Change::none, 1, "« security.freeze_prototypes » : clé inconnue"},
    {"unknown_top_key", "unknown_top_key", Change::none, 1, "« product_nme » : clé inconnue"},
    {"unknown_capability_key", "unknown_capability_key", Change::none, 1, "« permission » : clé inconnue", 2},
    {"missing_key", "missing_key", Change::none, 1, "« plugins » : clé obligatoire absente"},
    {"duplicate_key", "duplicate_key", Change::none, 1, "« version » : clé en double"},
    {"not_json", "not_json", Change::none, 1, "JSON invalide"},
    {"byte_order_mark", "byte_order_mark", Change::none, 1, "BOM"},
    {"nul_byte_then_more", "nul_byte", Change::none, 1, "JSON invalide : le fichier contient un octet nul"},
    {"literal_identifier", "literal_identifier", Change::none, 1, "@KALDO_IDENTIFIER@"},
    {"empty_product_name", "empty_product_name", Change::none, 1, "« product_name » : la chaîne ne peut pas être vide"},
    {"csp_not_text", "csp_not_text", Change::none, 1, "« security.content_security_policy » : attendu une chaîne"},
    {"global_interface_not_boolean", "global_interface_not_boolean", Change::none, 1, "attendu un booléen"},
    {"remote_url", "remote_url", Change::none, 1, "aucun site distant"},
    {"not_local", "not_local", Change::none, 1, "contenu local seulement"},
    {"webview_patterns", "webview_patterns", Change::none, 1, "« webviews »"},
    {"no_window_pattern", "no_window_pattern", Change::none, 1, "au moins un motif de fenêtre"},
    {"empty_window_pattern", "empty_window_pattern", Change::none, 1, "« windows[0] » : la chaîne ne peut pas être vide"},
    {"window_without_label", "window_without_label", Change::none, 1, "« windows[0].label » : clé obligatoire absente"},
    {"window_bad_size", "window_bad_size", Change::none, 1, "« windows[0].width »"},
    {"window_labels_twice", "window_labels_twice", Change::none, 1, "« main » est déjà prise"},
    {"window_unknown_page", "window_unknown_page", Change::none, 1, "« other.html » n'est pas embarquée"},
    {"dev_address", "dev_address", Change::none, 1, "« build.dev_address »"},
    {"before_build_command", "before_build_command", Change::none, 1, "aucune commande préalable"},
    {"plugins_not_empty", "plugins_not_empty", Change::none, 1, "« plugins »"},
    {"bad_header_name", "bad_header_name", Change::none, 1, "nom d'en-tête HTTP invalide"},
    {"icons_reordered", "icons_reordered", Change::none, 1, "dans cet ordre"},
    {"icons_four", "icons_four", Change::none, 1, "dans cet ordre"},
    {"macos_version", "macos_version", Change::none, 1, "n'est pas une version de macOS"},
    {"missing_icon", "", Change::missing_icon, 1, "icon.ico » n'existe pas"},
    {"icon_of_wrong_size", "", Change::icon_of_wrong_size, 1, "mesure 128 × 128 pixels au lieu de 32 × 32"},
    {"icon_not_png", "", Change::icon_not_png, 1, "128x128@2x.png » n'est pas un fichier PNG"},
    {"extra_page_file", "", Change::extra_page_file, 1, "« /notes.txt » : ce fichier du dossier des pages n'est pas embarqué"},
    {"missing_page", "", Change::missing_page, 1, "« /index.html » : la page embarquée manque"},
    {"identifier_malformed", "", Change::identifier_malformed, 1, "segment vide", 2},  // and off the rule
    {"identifier_off_rule", "", Change::identifier_off_rule, 1, "ne suit pas la règle"},
    {"window_icon_size", "", Change::window_icon_size, 1, "l'icône de fenêtre par défaut"},
    {"unknown_option", "", Change::unknown_option, 2, "option inconnue « --verbose »"},
});

class ManifestTool : public ::testing::TestWithParam<ToolCase> {
protected:
    // A manifest folder like the real one: manifest.json, capabilities/, icons/, and a
    // page folder beside it; the fixture replaces the files it has.
    void SetUp() override {
        const fs::path real = KALDO_TEST_MANIFEST_DIR;
        const fs::path fixture = fs::path(KALDO_TEST_FIXTURES_DIR) / "manifest" / std::string(GetParam().fixture);
        root_ = folder_.path();
        // With an empty fixture name the path is the parent folder of all fixtures, so emptiness
        // is tested first and the real files are used.
        const bool own_manifest = !GetParam().fixture.empty() && fs::exists(fixture / "manifest.json");
        const bool own_capabilities = !GetParam().fixture.empty() && fs::exists(fixture / "capabilities");
        fs::copy_file(own_manifest ? fixture / "manifest.json" : real / "manifest.json", root_ / "manifest.json");
        fs::create_directory(root_ / "capabilities");
        // Without options, fs::copy takes the files directly inside the source folder and leaves
        // subfolders out, so a capability nested deeper in a fixture would not arrive.
        fs::copy(own_capabilities ? fixture / "capabilities" : real / "capabilities", root_ / "capabilities");
        fs::copy(real / "icons", root_ / "icons");
        fs::create_directory(root_ / "pages");
        // The name has to match the "/index.html" given to --asset in arguments(). The content is
        // free, as no case checks it.
        write_text(root_ / "pages" / "index.html", "<!doctype html><p>essai</p>\n");
    }

    // Needs root_, so it can be called only after SetUp(). --asset and --window-icon each take
    // three values, and replace_argument() counts its offsets from the option, so reordering
    // values here changes what the cases replace.
    std::vector<std::string> arguments() const {
        return {"--manifest", (root_ / "manifest.json").string(),
                "--capabilities", (root_ / "capabilities").string(),
                "--identifier", KALDO_TEST_IDENTIFIER,
                "--base-domain", KALDO_TEST_BASE_DOMAIN,
                "--pages-dir", (root_ / "pages").string(),
                "--asset", "/index.html", "text/html", "kaldo::generated::page",
                "--window-icon", "kaldo::generated::icon", "32", "32",
                "--output", output().string()};
    }

    // Lies in the test's own folder, where SetUp() puts no such file, so finding it after the run
    // shows that the tool wrote it.
    fs::path output() const { return root_ / "manifest.cpp"; }

    // An offset of 1 is the first value after the option. For --window-icon an offset of 2 is the
    // first of the two sizes, so "64" there turns 32, 32 into 64, 32. An option that is not in the
    // list leaves it unchanged.
    static void replace_argument(std::vector<std::string>& args, std::string_view option, std::size_t offset,
                                 std::string value) {
        // The bound includes the offset, so an option near the end of the list cannot cause a
        // write past it.
        for (std::size_t i = 0; i + offset < args.size(); ++i) {
            if (args[i] == option) args[i + offset] = value;  // each occurrence, so no move
        }
    }

    // Kept as a member so that it lives as long as the test object; root_ is only a path taken
    // from it.
    TemporaryFolder folder_;
    fs::path root_;
};

TEST_P(ManifestTool, AcceptsOrRefusesWithAMessage) {
    const auto& c = GetParam();
    auto args = arguments();
    switch (c.change) {
    case Change::none: break;
    case Change::no_capability_file:
        fs::remove(root_ / "capabilities" / "default.json");
        // Leaves the folder with a file that is not a capability, so the expected "trouvé 0" also
        // shows that such a file is not counted.
        write_text(root_ / "capabilities" / "README.txt", "not a capability");
        break;
    case Change::extra_page_file: write_text(root_ / "pages" / "notes.txt", "x"); break;
    case Change::missing_page: fs::remove(root_ / "pages" / "index.html"); break;
    case Change::missing_icon: fs::remove(root_ / "icons" / "icon.ico"); break;
    case Change::icon_of_wrong_size:
        // copy_file fails on an existing target unless told to overwrite. The result is a valid
        // PNG whose name promises 32 pixels and whose content has 128.
        fs::copy_file(root_ / "icons" / "128x128.png", root_ / "icons" / "32x32.png",
                      fs::copy_options::overwrite_existing);
        break;
    case Change::icon_not_png:
        // Gives icon data a .png name, so only a look at the content, not at the extension, can
        // reveal it.
        fs::copy_file(root_ / "icons" / "icon.ico", root_ / "icons" / "128x128@2x.png",
                      fs::copy_options::overwrite_existing);
        break;
    case Change::identifier_malformed: replace_argument(args, "--identifier", 1, "app..desktop"); break;
    // Well formed, unlike the case above, but not derived from the base domain, so exactly one
    // error is expected.
    case Change::identifier_off_rule: replace_argument(args, "--identifier", 1, "com.example.desktop"); break;
    case Change::window_icon_size: replace_argument(args, "--window-icon", 2, "64"); break;
    case Change::unknown_option: args.push_back("--verbose"); break;
    }

    // Every change to the folder or to args has to come before this call.
    const auto run = run_tool(KALDO_TEST_MANIFEST_TOOL, args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    if (c.exit_code == 0) {
        // An accepted manifest must be silent, so even a mere warning fails the case.
        EXPECT_EQ(run.output, "");
        ASSERT_TRUE(fs::exists(output()));
        const auto source = read_text(output());
        EXPECT_NE(source.find("generated_manifest()"), std::string::npos);
        // The macro is a string literal joined to the two escaped quotes, so this looks for the
        // identifier as a quoted string in the generated source, not just anywhere in the text.
        EXPECT_NE(source.find("\"" KALDO_TEST_IDENTIFIER "\""), std::string::npos);
    } else {
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        if (c.exit_code == 1) {
            // The text right before the number makes the count exact: "kaldo-manifest : 1
            // erreur(s)" is not found in a report of 11 or 21 errors.
            const auto count = "kaldo-manifest : " + std::to_string(c.errors) + " erreur(s)";
            EXPECT_NE(run.output.find(count), std::string::npos) << run.output;
        }
        EXPECT_FALSE(fs::exists(output())) << "a refused manifest must produce no source";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifestTool, ::testing::ValuesIn(tool_cases),
                         [](const ::testing::TestParamInfo<ToolCase>& row) { return std::string(row.param.name); });

// Every fixture folder is used by a case, so none lingers untested.
TEST(ManifestToolFixtures, EachFolderHasACase) {
    // Looks only at the top level and compares whole names, so anything placed there, even a loose
    // file, needs a row whose fixture column equals its name.
    for (const auto& entry : fs::directory_iterator(fs::path(KALDO_TEST_FIXTURES_DIR) / "manifest")) {
        const auto name = entry.path().filename().string();
        const bool used = std::any_of(tool_cases.begin(), tool_cases.end(),
                                      [&](const ToolCase& c) { return c.fixture == name; });
        EXPECT_TRUE(used) << name;
    }
}

}  // namespace
}  // namespace kaldo::shell::test
