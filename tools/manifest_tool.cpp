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
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaldo/shell/manifest.h"
#include "kaldo/shell/permissions.h"
#include "options.h"
#include "source_writer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kaldo::tools::OptionSpec;

constexpr std::string_view identifier_placeholder = "@KALDO_IDENTIFIER@";

// The packaging settings name these files, in this order; the first one is also the
// default window icon.
struct IconFile {
    std::string_view path;
    enum class Format { png, icns, ico } format;
    std::uint32_t size;  // PNG only: width and height
};
constexpr std::array<IconFile, 5> icon_files = {{
    {"icons/32x32.png", IconFile::Format::png, 32},
    {"icons/128x128.png", IconFile::Format::png, 128},
    {"icons/128x128@2x.png", IconFile::Format::png, 256},
    {"icons/icon.icns", IconFile::Format::icns, 0},
    {"icons/icon.ico", IconFile::Format::ico, 0},
}};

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

std::string guillemets(std::string_view text) { return "« " + std::string(text) + " »"; }

// Collects every mistake so that one build run shows them all.
class Report {
public:
    void error(const fs::path& file, std::string_view where, std::string_view message) {
        std::string line = "kaldo-manifest : " + file.string();
        if (!where.empty()) line += " : " + guillemets(where);
        line += " : ";
        line += message;
        std::fprintf(stderr, "%s\n", line.c_str());
        ++count_;
    }
    [[nodiscard]] std::size_t count() const noexcept { return count_; }

private:
    std::size_t count_ = 0;
};

std::string child(std::string_view where, std::string_view key) {
    return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

std::string element(std::string_view where, std::size_t index) {
    return std::string(where) + "[" + std::to_string(index) + "]";
}

std::string_view type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "un booléen";
        case json::value_t::string: return "une chaîne";
        case json::value_t::array: return "un tableau";
        case json::value_t::object: return "un objet";
        default: return "un nombre";
    }
}

// Strict reading: no byte order mark, no duplicate key (the library keeps the last one
// silently), no comments.
std::optional<json> read_json(Report& report, const fs::path& file) {
    auto bytes = kaldo::tools::read_file(file);
    if (!bytes) {
        report.error(file, "", bytes.error());
        return std::nullopt;
    }
    if (bytes->size() >= 3 && (*bytes)[0] == 0xEF && (*bytes)[1] == 0xBB && (*bytes)[2] == 0xBF) {
        report.error(file, "", "le fichier commence par une marque d'ordre des octets (BOM), refusée.");
        return std::nullopt;
    }
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == json::parse_event_t::key && !open_objects.empty()) {
            const auto key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second) {
                report.error(file, key, "clé en double.");
                duplicate = true;
            }
        }
        return true;
    };
    try {
        json value = json::parse(bytes->begin(), bytes->end(), callback, true, false);
        if (duplicate) return std::nullopt;
        return value;
    } catch (const json::exception& error) {
        report.error(file, "", std::string("JSON invalide : ") + error.what());
        return std::nullopt;
    }
}

// One JSON document being checked, with the helpers that report into its file.
class Document {
public:
    Document(Report& report, fs::path file) : report_(report), file_(std::move(file)) {}

    void error(std::string_view where, std::string_view message) const { report_.error(file_, where, message); }
    [[nodiscard]] const fs::path& file() const noexcept { return file_; }

    // The object's keys must all be known and the required ones present.
    bool object(const json& value, std::string_view where, std::initializer_list<std::string_view> required,
                std::initializer_list<std::string_view> optional = {}) const {
        if (!value.is_object()) {
            error(where, "attendu un objet, trouvé " + std::string(type_name(value)) + ".");
            return false;
        }
        bool ok = true;
        for (const auto& [key, unused] : value.items()) {
            const bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                               std::find(optional.begin(), optional.end(), key) != optional.end();
            if (!known) {
                std::string message = "clé inconnue ; clés permises :";
                for (auto k : required) message += " " + std::string(k);
                for (auto k : optional) message += " " + std::string(k);
                error(child(where, key), message + ".");
                ok = false;
            }
        }
        for (auto key : required) {
            if (!value.contains(key)) {
                error(child(where, key), "clé obligatoire absente.");
                ok = false;
            }
        }
        return ok;
    }

    // A string without control characters or surrounding spaces, non-empty unless said.
    std::optional<std::string> text(const json& object, std::string_view key, std::string_view where,
                                    bool allow_empty = false) const {
        const auto found = object.find(key);
        if (found == object.end()) return std::nullopt;
        const auto place = child(where, key);
        return text_value(*found, place, allow_empty);
    }

    std::optional<std::string> text_value(const json& value, std::string_view place, bool allow_empty = false) const {
        if (!value.is_string()) {
            error(place, "attendu une chaîne, trouvé " + std::string(type_name(value)) + ".");
            return std::nullopt;
        }
        auto result = value.get<std::string>();
        if (result.empty() && !allow_empty) {
            error(place, "la chaîne ne peut pas être vide.");
            return std::nullopt;
        }
        for (const char c : result) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                error(place, "la chaîne contient un caractère de contrôle.");
                return std::nullopt;
            }
        }
        if (!result.empty() && (result.front() == ' ' || result.back() == ' ')) {
            error(place, "la chaîne commence ou finit par une espace.");
            return std::nullopt;
        }
        return result;
    }

    std::optional<bool> boolean(const json& object, std::string_view key, std::string_view where) const {
        const auto found = object.find(key);
        if (found == object.end()) return std::nullopt;
        if (!found->is_boolean()) {
            error(child(where, key), "attendu un booléen, trouvé " + std::string(type_name(*found)) + ".");
            return std::nullopt;
        }
        return found->get<bool>();
    }

    // An array of strings, each checked like text().
    std::optional<std::vector<std::string>> texts(const json& object, std::string_view key,
                                                  std::string_view where) const {
        const auto found = object.find(key);
        if (found == object.end()) return std::nullopt;
        const auto place = child(where, key);
        if (!found->is_array()) {
            error(place, "attendu un tableau, trouvé " + std::string(type_name(*found)) + ".");
            return std::nullopt;
        }
        std::vector<std::string> result;
        bool ok = true;
        for (std::size_t i = 0; i < found->size(); ++i) {
            auto item = text_value((*found)[i], element(place, i));
            if (item) {
                result.push_back(std::move(*item));
            } else {
                ok = false;
            }
        }
        if (!ok) return std::nullopt;
        return result;
    }

    // Must be present and null: a setting that this build does not support.
    void null_only(const json& object, std::string_view key, std::string_view where, std::string_view why) const {
        const auto found = object.find(key);
        if (found != object.end() && !found->is_null()) error(child(where, key), why);
    }

private:
    Report& report_;
    fs::path file_;
};

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reverse-DNS form as bundle identifiers use it: at least two labels of letters, digits
// and '-', none empty, none starting or ending with '-'.
std::optional<std::string> identifier_problem(std::string_view identifier) {
    if (identifier.empty()) return "l'identifiant est vide.";
    if (identifier.size() > 255) return "l'identifiant dépasse 255 caractères.";
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = identifier.find('.', start);
        const auto label = identifier.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        ++labels;
        if (label.empty()) return "l'identifiant " + guillemets(identifier) + " contient un segment vide.";
        if (label.size() > 63) return "un segment de l'identifiant " + guillemets(identifier) + " dépasse 63 caractères.";
        if (label.front() == '-' || label.back() == '-') {
            return "un segment de l'identifiant " + guillemets(identifier) + " commence ou finit par « - ».";
        }
        for (char c : label) {
            if (!is_alnum(c) && c != '-') {
                return "l'identifiant " + guillemets(identifier) + " contient un caractère autre que lettre, chiffre, « - » ou « . ».";
            }
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (labels < 2) return "l'identifiant " + guillemets(identifier) + " doit avoir au moins deux segments (nom de domaine inversé).";
    return std::nullopt;
}

std::string identifier_from_base_domain(std::string_view base_domain) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        const auto dot = base_domain.find('.', start);
        labels.push_back(base_domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::string result;
    for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
        result += *it;
        result += '.';
    }
    return result + "desktop";
}

bool is_label_char(char c) { return is_alnum(c) || c == '-' || c == '_' || c == '/' || c == ':'; }

bool is_window_label(std::string_view label) {
    return !label.empty() && std::all_of(label.begin(), label.end(), is_label_char);
}

bool is_window_pattern(std::string_view pattern) {
    return !pattern.empty() && std::all_of(pattern.begin(), pattern.end(), [](char c) { return is_label_char(c) || c == '*'; });
}

// RFC 9110 token characters, for header names.
bool is_token(std::string_view name) {
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return is_alnum(c) || extra.find(c) != std::string_view::npos;
    });
}

bool is_package_name(std::string_view name) {
    if (name.size() < 2) return false;
    const auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return lower_or_digit(c) || c == '+' || c == '-' || c == '.'; });
}

bool is_dotted_version(std::string_view text) {
    // "10.13" or "10.13.1": two or three numbers without leading zeros.
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 4 || (part.size() > 1 && part.front() == '0') ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 2 || parts == 3;
}

std::uint32_t big_endian_32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// Reads just enough of the file to know that it is what its name says.
std::optional<std::string> icon_problem(const fs::path& path, const IconFile& expected) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return "le fichier d'icône " + guillemets(path.string()) + " n'existe pas.";
    const auto bytes = kaldo::tools::read_file(path);
    if (!bytes) return bytes.error();
    switch (expected.format) {
        case IconFile::Format::png: {
            constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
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
            if (bytes->size() < 8 || std::string_view(reinterpret_cast<const char*>(bytes->data()), 4) != "icns" ||
                big_endian_32(*bytes, 4) != bytes->size()) {
                return guillemets(path.string()) + " n'est pas un jeu d'icônes macOS (icns).";
            }
            return std::nullopt;
        case IconFile::Format::ico:
            if (bytes->size() < 6 || (*bytes)[0] != 0 || (*bytes)[1] != 0 || (*bytes)[2] != 1 || (*bytes)[3] != 0 ||
                ((*bytes)[4] == 0 && (*bytes)[5] == 0)) {
                return guillemets(path.string()) + " n'est pas un fichier d'icônes Windows (ico).";
            }
            return std::nullopt;
    }
    return std::nullopt;
}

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

void read_package(const Document& doc, const json& root, kaldo::shell::Manifest& manifest,
                  const std::optional<std::string>& version_text) {
    const auto found = root.find("package");
    if (found == root.end()) return;
    const json& package = *found;
    if (!doc.object(package, "package", {"name", "version", "authors", "description", "package_name"})) return;
    if (auto name = doc.text(package, "name", "package")) {
        // An invalid product name is reported already; comparing with it says nothing more.
        if (!manifest.product_name.empty() && *name != manifest.product_name) {
            doc.error("package.name", "le nom du paquet " + guillemets(*name) + " doit être le nom du produit " +
                                          guillemets(manifest.product_name) + ".");
        }
        manifest.package.name = *name;
    }
    if (auto version = doc.text(package, "version", "package")) {
        if (auto parsed = kaldo::shell::parse_semver(*version); !parsed) {
            doc.error("package.version", parsed.error());
        } else if (version_text && *version != *version_text) {
            doc.error("package.version", "la version du paquet " + guillemets(*version) +
                                             " doit être celle de l'application " + guillemets(*version_text) + ".");
        } else {
            manifest.package.version = *parsed;
        }
    }
    if (auto authors = doc.text(package, "authors", "package")) manifest.package.authors = *authors;
    if (auto description = doc.text(package, "description", "package")) manifest.package.description = *description;
    if (auto package_name = doc.text(package, "package_name", "package")) {
        if (!is_package_name(*package_name)) {
            doc.error("package.package_name", guillemets(*package_name) +
                                                  " n'est pas un nom de paquet (minuscules, chiffres, « + », « - », « . »).");
        }
        manifest.package.package_name = *package_name;
    }
}

void read_security(const Document& doc, const json& root, kaldo::shell::Manifest& manifest) {
    const auto found = root.find("security");
    if (found == root.end()) return;
    const json& security = *found;
    if (!doc.object(security, "security",
                    {"content_security_policy", "global_script_interface", "freeze_prototype", "isolation",
                     "local_file_protocol", "extra_headers", "private_platform_interfaces"})) {
        return;
    }
    auto& out = manifest.security;
    if (const auto csp = security.find("content_security_policy"); csp != security.end() && !csp->is_null()) {
        if (auto policy = doc.text_value(*csp, "security.content_security_policy")) out.content_security_policy = *policy;
    }
    if (auto v = doc.boolean(security, "global_script_interface", "security")) out.global_script_interface = *v;
    if (auto v = doc.boolean(security, "freeze_prototype", "security")) out.freeze_prototype = *v;
    if (auto v = doc.boolean(security, "isolation", "security")) out.isolation = *v;
    if (auto v = doc.boolean(security, "local_file_protocol", "security")) out.local_file_protocol = *v;
    if (auto v = doc.boolean(security, "private_platform_interfaces", "security")) out.private_platform_interfaces = *v;
    const json& headers = security["extra_headers"];
    if (!headers.is_object()) {
        doc.error("security.extra_headers", "attendu un objet (nom d'en-tête → valeur).");
        return;
    }
    for (const auto& [name, value] : headers.items()) {
        const auto place = child("security.extra_headers", name);
        if (!is_token(name)) {
            doc.error(place, "nom d'en-tête HTTP invalide.");
            continue;
        }
        if (auto text = doc.text_value(value, place, true)) out.extra_headers.push_back({name, *text});
    }
}

void read_windows(const Document& doc, const json& root, kaldo::shell::Manifest& manifest,
                  const std::vector<AssetSpec>& assets) {
    const auto found = root.find("windows");
    if (found == root.end()) return;
    if (!found->is_array()) {
        doc.error("windows", "attendu un tableau, trouvé " + std::string(type_name(*found)) + ".");
        return;
    }
    std::set<std::string> labels;
    for (std::size_t i = 0; i < found->size(); ++i) {
        const json& entry = (*found)[i];
        const auto where = element("windows", i);
        if (!doc.object(entry, where, {"label"}, {"title", "page", "width", "height"})) continue;
        kaldo::shell::ManifestWindow window;
        if (auto label = doc.text(entry, "label", where)) {
            if (!is_window_label(*label)) {
                doc.error(child(where, "label"), "une étiquette ne contient que lettres, chiffres, « - », « _ », « / », « : ».");
            } else if (!labels.insert(*label).second) {
                doc.error(child(where, "label"), "l'étiquette " + guillemets(*label) + " est déjà prise.");
            }
            window.label = *label;
        }
        if (entry.contains("title")) {
            if (auto title = doc.text(entry, "title", where, true)) window.title = *title;
        }
        if (entry.contains("page")) {
            if (auto page = doc.text(entry, "page", where)) {
                const auto key = "/" + *page;
                if (std::none_of(assets.begin(), assets.end(), [&](const AssetSpec& a) { return a.key == key; })) {
                    doc.error(child(where, "page"), "la page " + guillemets(*page) + " n'est pas embarquée.");
                }
                window.page = *page;
            }
        }
        for (const auto key : {std::string_view("width"), std::string_view("height")}) {
            if (!entry.contains(key)) continue;
            const json& value = entry[std::string(key)];
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 || value.get<std::uint64_t>() > 16384) {
                doc.error(child(where, key), "attendu un entier de 1 à 16384.");
                continue;
            }
            (key == "width" ? window.width : window.height) = value.get<std::uint32_t>();
        }
        manifest.windows.push_back(std::move(window));
    }
}

void read_build(const Document& doc, const json& root) {
    const auto found = root.find("build");
    if (found == root.end()) return;
    const json& build = *found;
    if (!doc.object(build, "build", {"pages_folder", "dev_address", "before_build_command"})) return;
    (void)doc.text(build, "pages_folder", "build");
    doc.null_only(build, "dev_address", "build",
                  "les pages viennent toujours du dossier des pages construites ; aucune adresse de développement "
                  "n'est prise en charge (mettre null).");
    doc.null_only(build, "before_build_command", "build",
                  "la construction ne lance aucune commande préalable (mettre null).");
}

void read_bundle(const Document& doc, const json& root, kaldo::shell::Manifest& manifest) {
    const auto found = root.find("bundle");
    if (found == root.end()) return;
    const json& bundle = *found;
    if (!doc.object(bundle, "bundle", {"icons", "macos_minimum_system_version"})) return;
    if (auto icons = doc.texts(bundle, "icons", "bundle")) {
        bool listed = icons->size() == icon_files.size();
        for (std::size_t i = 0; listed && i < icons->size(); ++i) listed = (*icons)[i] == icon_files[i].path;
        if (!listed) {
            std::string message = "il faut exactement ces cinq icônes, dans cet ordre :";
            for (const auto& icon : icon_files) message += " " + std::string(icon.path);
            doc.error("bundle.icons", message + ".");
        } else {
            const auto folder = doc.file().parent_path();
            for (std::size_t i = 0; i < icon_files.size(); ++i) {
                if (auto problem = icon_problem(folder / icon_files[i].path, icon_files[i])) {
                    doc.error(element("bundle.icons", i), *problem);
                }
            }
        }
        manifest.bundle.icons = *icons;
    }
    if (auto macos = doc.text(bundle, "macos_minimum_system_version", "bundle")) {
        if (!is_dotted_version(*macos)) {
            doc.error("bundle.macos_minimum_system_version", guillemets(*macos) + " n'est pas une version de macOS (par exemple 10.13).");
        }
        manifest.bundle.macos_minimum_system_version = *macos;
    }
}

void read_manifest(const Document& doc, const json& root, kaldo::shell::Manifest& manifest,
                   const std::vector<AssetSpec>& assets) {
    if (!doc.object(root, "", {"product_name", "version", "identifier", "package", "security", "windows", "build",
                               "bundle", "plugins"})) {
        if (!root.is_object()) return;
    }
    if (auto name = doc.text(root, "product_name", "")) manifest.product_name = *name;
    std::optional<std::string> version_text;
    if (auto version = doc.text(root, "version", "")) {
        if (auto parsed = kaldo::shell::parse_semver(*version)) {
            manifest.version = *parsed;
            version_text = *version;
        } else {
            doc.error("version", parsed.error());
        }
    }
    if (auto identifier = doc.text(root, "identifier", "")) {
        if (*identifier != identifier_placeholder) {
            doc.error("identifier", "l'identifiant est fixé par la construction à partir de KALDO_BASE_DOMAIN ; écrire " +
                                        guillemets(identifier_placeholder) + ".");
        }
    }
    read_package(doc, root, manifest, version_text);
    read_security(doc, root, manifest);
    read_windows(doc, root, manifest, assets);
    read_build(doc, root);
    read_bundle(doc, root, manifest);
    if (const auto plugins = root.find("plugins"); plugins != root.end()) {
        if (!plugins->is_object() || !plugins->empty()) {
            doc.error("plugins", "aucun module d'extension n'est pris en charge : attendu {}.");
        }
    }
}

void read_capability(const Document& doc, const json& root, kaldo::shell::Capability& capability) {
    if (!doc.object(root, "", {"identifier", "description", "windows", "permissions"},
                    {"webviews", "local", "remote_urls"})) {
        if (!root.is_object()) return;
    }
    if (auto identifier = doc.text(root, "identifier", "")) {
        const bool ok = std::all_of(identifier->begin(), identifier->end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
        });
        if (!ok) doc.error("identifier", "un identifiant de capacité ne contient que minuscules, chiffres, « - », « _ », « : ».");
        capability.identifier = *identifier;
    }
    if (auto description = doc.text(root, "description", "")) capability.description = *description;
    if (auto windows = doc.texts(root, "windows", "")) {
        if (windows->empty()) doc.error("windows", "au moins un motif de fenêtre est nécessaire.");
        for (std::size_t i = 0; i < windows->size(); ++i) {
            if (!is_window_pattern((*windows)[i])) {
                doc.error(element("windows", i), "un motif ne contient que lettres, chiffres, « - », « _ », « / », « : », « * ».");
            }
        }
        capability.windows = *windows;
    }
    if (auto webviews = doc.texts(root, "webviews", "")) {
        if (!webviews->empty()) doc.error("webviews", "les motifs de webviews ne sont pas pris en charge : attendu [].");
        capability.webviews = *webviews;
    }
    if (auto local = doc.boolean(root, "local", "")) {
        if (!*local) doc.error("local", "la capacité vaut pour le contenu local seulement : attendu true.");
        capability.local = *local;
    }
    if (auto remote = doc.texts(root, "remote_urls", "")) {
        if (!remote->empty()) doc.error("remote_urls", "aucun site distant ne reçoit de permission : attendu [].");
        capability.remote_urls = *remote;
    }
    if (auto permissions = doc.texts(root, "permissions", "")) {
        std::set<std::string> seen;
        for (std::size_t i = 0; i < permissions->size(); ++i) {
            const auto& id = (*permissions)[i];
            if (auto commands = kaldo::shell::permission_commands(id); !commands) {
                doc.error(element("permissions", i), commands.error());
            } else if (!seen.insert(id).second) {
                doc.error(element("permissions", i), "la permission " + guillemets(id) + " est déjà donnée.");
            }
        }
        capability.permissions = *permissions;
    }
}

std::vector<fs::path> capability_files(Report& report, const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        report.error(folder, "", "dossier des capacités illisible.");
        return files;
    }
    for (const auto& entry : it) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void check_pages(Report& report, const fs::path& folder, const std::vector<AssetSpec>& assets) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        report.error(folder, "", "le dossier des pages n'existe pas.");
        return;
    }
    std::set<std::string> present;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file()) present.insert("/" + fs::relative(it->path(), folder).generic_string());
    }
    for (const auto& asset : assets) {
        if (!present.erase(asset.key)) {
            report.error(folder, asset.key, "la page embarquée manque dans le dossier des pages.");
        }
    }
    for (const auto& extra : present) {
        report.error(folder, extra, "ce fichier du dossier des pages n'est pas embarqué ; le dossier ne doit contenir "
                                    "que les pages embarquées.");
    }
}

std::optional<std::uint32_t> parse_dimension(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 4096) return std::nullopt;
    return value;
}

using kaldo::tools::cpp_string_literal;

std::string qualified(const kaldo::tools::QualifiedName& name) {
    return name.name_space.empty() ? "::" + name.symbol : "::" + name.name_space + "::" + name.symbol;
}

std::string string_list(const std::vector<std::string>& items) {
    std::string out = "std::vector<std::string>{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += cpp_string_literal(items[i]);
    }
    return out + "}";
}

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string emit(const kaldo::shell::Manifest& m, const std::vector<AssetSpec>& assets, const WindowIconSpec& icon,
                 std::string_view origin) {
    std::string out;
    out += "// Generated by kaldo-manifest from " + std::string(origin) + "; do not edit.\n";
    out += "#include \"kaldo/shell/manifest.h\"\n\n#include <cstddef>\n#include <cstdint>\n#include <optional>\n#include <utility>\n\n";
    for (const auto& asset : assets) out += kaldo::tools::array_declaration(asset.symbol);
    out += kaldo::tools::array_declaration(icon.symbol);
    out += "\nnamespace kaldo::shell {\n\n";
    out += "std::expected<Manifest, std::string> generated_manifest() {\n";
    out += "    Manifest manifest;\n";
    out += "    manifest.product_name = " + cpp_string_literal(m.product_name) + ";\n";
    out += "    auto version = parse_semver(" + cpp_string_literal(to_string(m.version)) + ");\n";
    out += "    if (!version) return std::unexpected(\"manifeste compilé : \" + version.error());\n";
    out += "    manifest.version = *version;\n";
    out += "    manifest.identifier = " + cpp_string_literal(m.identifier) + ";\n\n";
    out += "    manifest.package.name = " + cpp_string_literal(m.package.name) + ";\n";
    out += "    auto package_version = parse_semver(" + cpp_string_literal(to_string(m.package.version)) + ");\n";
    out += "    if (!package_version) return std::unexpected(\"manifeste compilé : \" + package_version.error());\n";
    out += "    manifest.package.version = *package_version;\n";
    out += "    manifest.package.authors = " + cpp_string_literal(m.package.authors) + ";\n";
    out += "    manifest.package.description = " + cpp_string_literal(m.package.description) + ";\n";
    out += "    manifest.package.package_name = " + cpp_string_literal(m.package.package_name) + ";\n\n";
    const auto& s = m.security;
    if (s.content_security_policy) {
        out += "    manifest.security.content_security_policy = std::string(" +
               cpp_string_literal(*s.content_security_policy) + ");\n";
    } else {
        out += "    manifest.security.content_security_policy = std::nullopt;\n";
    }
    out += "    manifest.security.global_script_interface = " + boolean(s.global_script_interface) + ";\n";
    out += "    manifest.security.freeze_prototype = " + boolean(s.freeze_prototype) + ";\n";
    out += "    manifest.security.isolation = " + boolean(s.isolation) + ";\n";
    out += "    manifest.security.local_file_protocol = " + boolean(s.local_file_protocol) + ";\n";
    for (const auto& header : s.extra_headers) {
        out += "    manifest.security.extra_headers.push_back(HeaderField{" + cpp_string_literal(header.name) + ", " +
               cpp_string_literal(header.value) + "});\n";
    }
    out += "    manifest.security.private_platform_interfaces = " + boolean(s.private_platform_interfaces) + ";\n\n";
    for (const auto& w : m.windows) {
        out += "    manifest.windows.push_back(ManifestWindow{" + cpp_string_literal(w.label) + ", " +
               cpp_string_literal(w.title) + ", " + cpp_string_literal(w.page) + ", " + std::to_string(w.width) + "u, " +
               std::to_string(w.height) + "u});\n";
    }
    for (const auto& asset : assets) {
        const auto symbol = qualified(asset.symbol);
        out += "    if (" + symbol + "_size == 0) return std::unexpected(std::string(\"manifeste compilé : la page \" " +
               cpp_string_literal(asset.key) + " \" est vide.\"));\n";
        out += "    manifest.assets.push_back(Asset{" + cpp_string_literal(asset.key) + ", " +
               cpp_string_literal(asset.mime) + ", std::span<const std::uint8_t>(" + symbol + ", " + symbol +
               "_size)});\n";
    }
    const auto icon_symbol = qualified(icon.symbol);
    const auto icon_bytes = std::to_string(std::uint64_t{icon.width} * icon.height * 4);
    out += "    if (" + icon_symbol + "_size != " + icon_bytes + "u) {\n";
    out += "        return std::unexpected(std::string(\"manifeste compilé : l'icône de fenêtre n'a pas la taille "
           "annoncée.\"));\n";
    out += "    }\n";
    out += "    manifest.default_window_icon = Icon{" + std::to_string(icon.width) + "u, " +
           std::to_string(icon.height) + "u, std::span<const std::uint8_t>(" + icon_symbol + ", " + icon_symbol +
           "_size)};\n\n";
    out += "    manifest.bundle.icons = " + string_list(m.bundle.icons) + ";\n";
    out += "    manifest.bundle.macos_minimum_system_version = " +
           cpp_string_literal(m.bundle.macos_minimum_system_version) + ";\n\n";
    for (const auto& c : m.capabilities) {
        out += "    {\n";
        out += "        Capability capability;\n";
        out += "        capability.identifier = " + cpp_string_literal(c.identifier) + ";\n";
        out += "        capability.description = " + cpp_string_literal(c.description) + ";\n";
        out += "        capability.windows = " + string_list(c.windows) + ";\n";
        out += "        capability.webviews = " + string_list(c.webviews) + ";\n";
        out += "        capability.local = " + boolean(c.local) + ";\n";
        out += "        capability.remote_urls = " + string_list(c.remote_urls) + ";\n";
        out += "        capability.permissions = " + string_list(c.permissions) + ";\n";
        out += "        manifest.capabilities.push_back(std::move(capability));\n";
        out += "    }\n";
    }
    out += "    return manifest;\n}\n\n}  // namespace kaldo::shell\n";
    return out;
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
    for (const auto& values : options->at("asset")) {
        AssetSpec asset{values[0], values[1], {}};
        if (!asset.key.starts_with('/') || asset.key.size() < 2 || asset.key.find("..") != std::string::npos ||
            asset.key.back() == '/') {
            report.error(command_line, "--asset", "clé de page " + guillemets(asset.key) + " invalide (par exemple « /index.html »).");
        }
        if (asset.mime.find('/') == std::string::npos || asset.mime.front() == '/' || asset.mime.back() == '/') {
            report.error(command_line, "--asset", "type MIME " + guillemets(asset.mime) + " invalide.");
        }
        if (auto symbol = kaldo::tools::parse_qualified_name(values[2])) {
            asset.symbol = *symbol;
        } else {
            report.error(command_line, "--asset", symbol.error());
        }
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
    manifest.identifier = kaldo::tools::single(*options, "identifier");
    if (auto problem = identifier_problem(manifest.identifier)) report.error(command_line, "--identifier", *problem);
    if (const auto base = options->find("base-domain"); base != options->end()) {
        const auto expected = identifier_from_base_domain(base->second.front().front());
        if (expected != manifest.identifier) {
            report.error(command_line, "--identifier", "l'identifiant " + guillemets(manifest.identifier) +
                                                           " ne suit pas la règle (domaine de base inversé puis « desktop ») : attendu " +
                                                           guillemets(expected) + ".");
        }
    }

    std::string origin = manifest_file.filename().string();
    if (auto root = read_json(report, manifest_file)) {
        read_manifest(Document(report, manifest_file), *root, manifest, assets);
    }

    const fs::path capabilities_folder = kaldo::tools::single(*options, "capabilities");
    const auto files = capability_files(report, capabilities_folder);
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

    if (report.count() == 0) {
        if (auto table = kaldo::shell::Permissions::from_capabilities(manifest.capabilities); !table) {
            report.error(capabilities_folder, "", table.error());
        }
    }
    if (report.count() > 0) {
        std::fprintf(stderr, "kaldo-manifest : %zu erreur(s) ; le manifeste est refusé.\n", report.count());
        return 1;
    }
    const auto source = emit(manifest, assets, icon, origin);
    if (auto written = kaldo::tools::write_file_atomically(kaldo::tools::single(*options, "output"), source); !written) {
        std::fprintf(stderr, "kaldo-manifest : %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kaldo-manifest : erreur inattendue : %s\n", error.what());
        return 1;
    }
}
