// kaldo-manifest, reading: see reading.h.
#include "reading.h"

#include <algorithm>
#include <cstdio>

#include "kaldo/json/strict.h"

#include "source_writer.h"

namespace kaldo::tools::manifest {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads JSON files and gives checked access to their values, turning each refusal into a message
// and a count. read_json() parses a file or reports why it could not; the Document helpers then
// look at one value at a time. They build the place of a setting with child() and element(), and
// send the message through Report::error(), which prints it and adds one to the count that
// main.cpp tests. An empty optional does not tell an absent key from a refused one, so object() is
// the one that reports a missing required key.
std::string guillemets(std::string_view text) { return "« " + std::string(text) + " »"; }

// A full line reads "kaldo-manifest : manifest.json : « package.name » : clé obligatoire
// absente."; an empty `where` drops the middle part. Nothing is thrown, so the caller decides
// whether to go on.
void Report::error(const fs::path& file, std::string_view where, std::string_view message) {
    std::string line = "kaldo-manifest : " + file.string();
    if (!where.empty()) line += " : " + guillemets(where);
    line += " : ";
    line += message;
    std::fprintf(stderr, "%s\n", line.c_str());
    ++count_;
}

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
    // Signed, unsigned and floating-point numbers are separate kinds in the library and share this
    // one name.
    default: return "un nombre";
    }
}

std::optional<json> read_json(Report& report, const fs::path& file) {
    auto bytes = kaldo::tools::read_file(file);
    if (!bytes) {
        report.error(file, "", bytes.error());
        return std::nullopt;
    }
    // A view into `bytes`, not a copy, so `bytes` has to outlive the parsing.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto value = kaldo::json::read(text);
    if (value) return std::move(*value);
    const auto& refusal = value.error();
    switch (refusal.fault) {
    case kaldo::json::Fault::byte_order_mark:
        report.error(file, "", "le fichier commence par une marque d'ordre des octets (BOM), refusée.");
        return std::nullopt;
    case kaldo::json::Fault::nul_byte:
        report.error(file, "", "JSON invalide : le fichier contient un octet nul.");
        return std::nullopt;
    case kaldo::json::Fault::too_deep:
    case kaldo::json::Fault::not_json:
    // These three faults leave the switch to share the code below, since a refusal of another kind
    // may also carry repeated keys.
    case kaldo::json::Fault::duplicate_key: break;
    }
    for (const auto& key : refusal.duplicate_keys) report.error(file, key, "clé en double.");
    // When repeated keys are the only fault, the loop above has said everything.
    if (refusal.fault != kaldo::json::Fault::duplicate_key) {
        const std::string why = refusal.parser_message.empty() ? "mémoire insuffisante." : refusal.parser_message;
        report.error(file, "", "JSON invalide : " + why);
    }
    return std::nullopt;
}

bool Document::object(const json& value, std::string_view where, std::initializer_list<std::string_view> required,
                      std::initializer_list<std::string_view> optional) const {
    // Stops at once, because the key checks below make sense only on an object.
    if (!value.is_object()) {
        error(where, "attendu un objet, trouvé " + std::string(type_name(value)) + ".");
        return false;
    }
    bool ok = true;
    for (const auto& [key, unused] : value.items()) {
        const bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                           std::find(optional.begin(), optional.end(), key) != optional.end();
        // Does not return at the first unknown key, so one call reports them all, followed by the
        // missing ones.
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

std::optional<std::string> Document::text(const json& object, std::string_view key, std::string_view where,
                                          bool allow_empty) const {
    const auto found = object.find(key);
    // Silent on purpose: absence is a mistake only for a required key, and object() reports that.
    if (found == object.end()) return std::nullopt;
    const auto place = child(where, key);
    return text_value(*found, place, allow_empty);
}

std::optional<std::string> Document::text_value(const json& value, std::string_view place, bool allow_empty) const {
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
        // The cast matters where char is signed: the bytes of "é" in UTF-8 would be negative
        // there, and so taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            error(place, "la chaîne contient un caractère de contrôle.");
            return std::nullopt;
        }
    }
    // An empty string gets this far when allow_empty is set, and front() and back() must not be
    // called on it.
    if (!result.empty() && (result.front() == ' ' || result.back() == ' ')) {
        error(place, "la chaîne commence ou finit par une espace.");
        return std::nullopt;
    }
    return result;
}

std::optional<bool> Document::boolean(const json& object, std::string_view key, std::string_view where) const {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (!found->is_boolean()) {
        error(child(where, key), "attendu un booléen, trouvé " + std::string(type_name(*found)) + ".");
        return std::nullopt;
    }
    return found->get<bool>();
}

std::optional<std::vector<std::string>> Document::texts(const json& object, std::string_view key,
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
        // A refused element does not end the loop, so the others are checked as well.
        auto item = text_value((*found)[i], element(place, i));
        if (item) {
            result.push_back(std::move(*item));
        } else {
            ok = false;
        }
    }
    // One bad element refuses the whole list, so in a returned list each index is also the
    // position in the JSON array. An empty array gives an empty list, not nothing.
    if (!ok) return std::nullopt;
    return result;
}

void Document::null_only(const json& object, std::string_view key, std::string_view where, std::string_view why) const {
    const auto found = object.find(key);
    if (found != object.end() && !found->is_null()) error(child(where, key), why);
}

}  // namespace kaldo::tools::manifest
