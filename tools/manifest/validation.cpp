// kaldo-manifest, validation: see validation.h.
#include "validation.h"

#include <algorithm>
#include <set>

#include "icons.h"
#include "kaldo/shell/permissions.h"

namespace kaldo::tools::manifest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the parsed manifest and capability documents setting by setting and copies the values
// into the shell's structures. read_manifest() handles the top-level keys and passes the root to
// one reader per section; read_capability() does the same work for a capability file, while
// capability_files() and check_pages() look at folders. Mistakes go to the Report, directly or
// through a Document, and mostly do not stop the reading. Some values are therefore stored even
// after being refused, and the caller must test the count before using the result. The product
// name and version have to be read before the package section, which is compared with them.
constexpr std::string_view identifier_placeholder = "@KALDO_IDENTIFIER@";

// Plain ASCII ranges, independent of the locale, so accented letters are refused wherever this is
// used.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Reverse-DNS form as bundle identifiers use it: at least two labels of letters, digits
// and '-', none empty, none starting or ending with '-'.
std::optional<std::string> identifier_problem(std::string_view identifier) {
    if (identifier.empty()) return "l'identifiant est vide.";
    if (identifier.size() > 255) return "l'identifiant dépasse 255 caractères.";
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = identifier.find('.', start);
        // At the last label `dot` is npos and the rest of the text is taken. A trailing dot, as in
        // "org.example.", sets `start` to the size, which substr accepts, and the empty label is
        // then refused below.
        const auto label = identifier.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        ++labels;
        if (label.empty()) return "l'identifiant " + guillemets(identifier) + " contient un segment vide.";
        if (label.size() > 63) return "un segment de l'identifiant " + guillemets(identifier) + " dépasse 63 caractères.";
        // front() and back() rely on the test for an empty label above.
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
    // Counted only after each label has passed, so "desktop" alone gets this message and not one
    // about its characters.
    if (labels < 2) return "l'identifiant " + guillemets(identifier) + " doit avoir au moins deux segments (nom de domaine inversé).";
    return std::nullopt;
}

// Splits at the dots and joins the labels in reverse: "app.example.org" becomes
// "org.example.app.desktop". The domain itself is not checked; "a..b" gives "b..a.desktop", which
// cannot equal an identifier that passes identifier_problem().
std::string identifier_from_base_domain(std::string_view base_domain) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        const auto dot = base_domain.find('.', start);
        // The labels are views into `base_domain`, which must stay alive until the result is
        // built.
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

namespace {

bool is_label_char(char c) { return is_alnum(c) || c == '-' || c == '_' || c == '/' || c == ':'; }

// The test for emptiness is needed because all_of is true for an empty range.
bool is_window_label(std::string_view label) {
    return !label.empty() && std::all_of(label.begin(), label.end(), is_label_char);
}

// A pattern is a label that may also contain '*', so "main" and "editor-*" both pass. Only the
// characters are checked here, not how a pattern matches.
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

// Needs two characters or more, the first a lowercase letter or a digit: "kaldo-desktop" passes,
// while "k", "-kaldo" and "Kaldo" do not. The size test also protects front().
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
        // Each number has one to four digits. "10.013" fails on its leading zero and "10." on its
        // empty last part, while a single "0" is allowed.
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

void read_package(const Document& doc, const json& root, kaldo::shell::Manifest& manifest,
                  const std::optional<std::string>& version_text) {
    const auto found = root.find("package");
    // An absent section has already been reported by object() in read_manifest(), so the section
    // readers leave without a message.
    if (found == root.end()) return;
    const json& package = *found;
    // Here a missing or unknown key skips the rest of the section, unlike at the top level, where
    // reading goes on.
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
    // The return matters beyond the message: operator[] on a const object must not be given a
    // missing key, and "extra_headers" is read that way below.
    if (!doc.object(security, "security",
                    {"content_security_policy", "global_script_interface", "freeze_prototype", "isolation",
                     "local_file_protocol", "extra_headers", "private_platform_interfaces"})) {
        return;
    }
    auto& out = manifest.security;
    // Null is accepted and leaves the policy as the Manifest had it. text() would report null as a
    // wrong type, hence the separate lookup and the call to text_value().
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
            // Skips only this header; the following ones are still checked.
            continue;
        }
        // An empty header value is allowed. Control characters are still refused by text_value(),
        // so a value cannot contain a line break.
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
        // A window with a missing label or an unknown key is left out whole, but the next ones are
        // still read.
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
                // Asset keys begin with '/' and pages are written without it: "index.html" is
                // looked up as "/index.html". A page written "/index.html" becomes "//index.html"
                // and is not found.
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
            // The type test comes first and refuses negative numbers, fractions and strings; 800.0
            // is refused too, being a floating-point value. The range is tested on 64 bits before
            // narrowing to 32, since 4294967297 would otherwise turn into 1.
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 || value.get<std::uint64_t>() > 16384) {
                doc.error(child(where, key), "attendu un entier de 1 à 16384.");
                // Goes on to the other dimension, and the refused one keeps its default.
                continue;
            }
            (key == "width" ? window.width : window.height) = value.get<std::uint32_t>();
        }
        manifest.windows.push_back(std::move(window));
    }
}

// Takes no Manifest: this section is only checked, and nothing from it is kept.
void read_build(const Document& doc, const json& root) {
    const auto found = root.find("build");
    if (found == root.end()) return;
    const json& build = *found;
    if (!doc.object(build, "build", {"pages_folder", "dev_address", "before_build_command"})) return;
    (void)doc.text(build, "pages_folder", "build");
    // The key must be present, as the object() call above requires, but its value must be null.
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
        // `listed` starts as the comparison of sizes, so the loop indexes icon_files only when
        // both lists have the same length. It stops at the first difference; the right names in
        // another order are refused too.
        for (std::size_t i = 0; listed && i < icons->size(); ++i) listed = (*icons)[i] == icon_files[i].path;
        if (!listed) {
            std::string message = "il faut exactement ces cinq icônes, dans cet ordre :";
            for (const auto& icon : icon_files) message += " " + std::string(icon.path);
            doc.error("bundle.icons", message + ".");
        } else {
            // Icon paths are relative to the folder of the manifest file, not to the working
            // directory.
            const auto folder = doc.file().parent_path();
            // The files are opened only once the list matches, so that entry i of icon_files
            // describes entry i of the setting.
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

}  // namespace

void read_manifest(const Document& doc, const json& root, kaldo::shell::Manifest& manifest,
                   const std::vector<AssetSpec>& assets) {
    if (!doc.object(root, "", {"product_name", "version", "identifier", "package", "security", "windows", "build", "bundle", "plugins"})) {
        // Only a root that is not an object ends the reading. With missing or unknown keys the
        // rest is still checked, so that one run shows more of the mistakes.
        if (!root.is_object()) return;
    }
    if (auto name = doc.text(root, "product_name", "")) manifest.product_name = *name;
    std::optional<std::string> version_text;
    if (auto version = doc.text(root, "version", "")) {
        if (auto parsed = kaldo::shell::parse_semver(*version)) {
            manifest.version = *parsed;
            // Kept as text, and only when it parses, for the comparison in read_package().
            version_text = *version;
        } else {
            doc.error("version", parsed.error());
        }
    }
    if (auto identifier = doc.text(root, "identifier", "")) {
        // The value is not copied into the manifest, where the caller has already put the real
        // identifier.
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
        // Both tests are needed: an empty array or null is also empty() but is not the expected
        // {}.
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
        // The key can be present with an empty array, which texts() accepts, so the lack of a
        // pattern has to be caught here.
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
            // An identifier counts as known when permission_commands() accepts it; the commands
            // themselves are not used here. Unknown ones are not entered in `seen`, so an unknown
            // identifier given twice is reported twice as unknown and not as a repetition.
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
    // With the error code, a folder that cannot be opened becomes a report instead of an
    // exception.
    fs::directory_iterator it(folder, error);
    if (error) {
        report.error(folder, "", "dossier des capacités illisible.");
        return files;
    }
    for (const auto& entry : it) {
        // Looks at this folder only, not below it. The comparison is exact, so "main.JSON" is
        // passed over.
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    // The order of a directory listing is unspecified; sorting keeps the messages and the list of
    // origins the same from one build to the next.
    std::sort(files.begin(), files.end());
    return files;
}

// Compares the folder with the assets in both directions: an asset without a file is an error, and
// so is a file without an asset.
void check_pages(Report& report, const fs::path& folder, const std::vector<AssetSpec>& assets) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        report.error(folder, "", "le dossier des pages n'existe pas.");
        return;
    }
    std::set<std::string> present;
    // increment(error) is used instead of ++ so that a failure while walking ends the loop rather
    // than throwing.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Builds the same form as an asset key: the file "docs/help.html" below the folder becomes
        // "/docs/help.html". generic_string() gives forward slashes on Windows too, without which
        // the keys would not match there.
        if (it->is_regular_file()) present.insert("/" + fs::relative(it->path(), folder).generic_string());
    }
    for (const auto& asset : assets) {
        // erase() returns how many entries it removed, so zero means that the file is missing.
        // Removing the matches leaves in `present` just the files that no asset names, which the
        // last loop reports in sorted order.
        if (!present.erase(asset.key)) {
            report.error(folder, asset.key, "la page embarquée manque dans le dossier des pages.");
        }
    }
    for (const auto& extra : present) {
        report.error(folder, extra,
                     "ce fichier du dossier des pages n'est pas embarqué ; le dossier ne doit contenir "
                     "que les pages embarquées.");
    }
}

}  // namespace kaldo::tools::manifest
