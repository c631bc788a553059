// Argument readers of the shell's own commands.
#include "bridge/command_args.h"

#include <cmath>

#include "bridge/caller.h"
#include "kaldo/shell/command_args.h"
#include "kaldo/url/url.h"

namespace kaldo::shell::bridge {
namespace {

using nlohmann::json;

// 2^53 - 1, that is 9007199254740991: up to here a page's number, a double, holds each integer
// exactly, so an id is not rounded to its neighbour.
constexpr std::uint64_t max_safe_integer = (std::uint64_t{1} << 53) - 1;
// In logical pixels. The refusal in optional_extent() spells out the same bound, so the two change
// together.
constexpr double max_window_extent = 16384;

// ASCII ranges, whatever the locale: the bytes of an accented letter fall outside them and are
// refused. Empty text passes, so valid_label() and valid_event_name() test for it first.
bool name_characters_only(std::string_view text) noexcept {
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// args.<key> as a string when present.
std::expected<std::optional<std::string>, std::string> optional_string(const json& args, const char* key) {
    // Arguments that are no object count as having no keys, and a null value as an absent key.
    // Absence is a success holding nullopt: the caller decides whether it is a fault.
    if (!args.is_object()) return std::optional<std::string>{};
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return refuse(std::string("« ") + key + " » doit être une chaîne.");
    return std::optional<std::string>{found->get<std::string>()};
}

// optional_string() gives two layers: the outer one fails on a wrong type, the inner one is empty
// when the key is absent. Each case gets its own sentence.
std::expected<std::string, std::string> event_name(const json& args) {
    auto event = optional_string(args, "event");
    if (!event) return std::unexpected(event.error());
    if (!*event) return refuse("« event » manque.");
    if (!valid_event_name(**event)) {
        return refuse("Nom d'événement invalide : seuls les lettres, chiffres, « - », « / », « : » et « _ » sont admis.");
    }
    return std::move(**event);
}

std::expected<double, std::string> optional_extent(const json& args, const char* key, double fallback) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return fallback;
    if (!found->is_number()) return refuse(std::string("« ") + key + " » doit être un nombre.");
    const double value = found->get<double>();
    // NaN compares false with both bounds, so the finiteness test is what stops it. 0.5 is
    // refused; 1 and 16384 pass.
    if (!std::isfinite(value) || value < 1 || value > max_window_extent) {
        return refuse(std::string("« ") + key + " » doit être compris entre 1 et 16384.");
    }
    return value;
}

}  // namespace

bool valid_label(std::string_view label) noexcept {
    return !label.empty() && label.size() <= 128 && name_characters_only(label);
}

bool valid_event_name(std::string_view event) noexcept {
    return !event.empty() && event.size() <= 256 && name_characters_only(event);
}

// An empty string counts as given: a label of "" yields "" and not the caller's label.
std::expected<std::string, std::string> target_label(const json& args, std::string_view caller_label) {
    auto label = optional_string(args, "label");
    if (!label) return std::unexpected(label.error());
    if (!*label) return std::string(caller_label);
    return std::move(**label);
}

std::expected<ListenArgs, std::string> read_listen_args(const json& args) {
    auto event = event_name(args);
    if (!event) return std::unexpected(event.error());
    const auto handler = args.find("handler");
    if (handler == args.end()) return refuse("« handler » manque.");
    // A number written with a fraction, such as 3.0, is held as floating point and refused here,
    // as is an integer too large for 64 bits.
    if (!handler->is_number_integer()) return refuse("« handler » doit être un entier positif.");
    std::uint64_t id = 0;
    // The parser holds 7 as unsigned and -7 as signed. JSON built in C++ can hold a non-negative
    // value as signed too, hence the sign test in the other branch.
    if (handler->is_number_unsigned()) {
        id = handler->get<std::uint64_t>();
    } else {
        const auto signed_id = handler->get<std::int64_t>();
        if (signed_id < 0) return refuse("« handler » doit être un entier positif.");
        id = static_cast<std::uint64_t>(signed_id);
    }
    if (id > max_safe_integer) return refuse("« handler » doit être un entier positif.");
    return ListenArgs{std::move(*event), id};
}

std::expected<EmitArgs, std::string> read_emit_args(const json& args) {
    auto event = event_name(args);
    if (!event) return std::unexpected(event.error());
    const auto payload = args.find("payload");
    // An absent payload and an explicit null come out the same; a value of any other type is
    // copied as it is.
    return EmitArgs{std::move(*event), payload == args.end() ? json(nullptr) : *payload};
}

std::expected<EmitToArgs, std::string> read_emit_to_args(const json& args) {
    const auto target = args.find("target");
    if (target == args.end()) return refuse("« target » manque.");
    std::string label;
    if (target->is_string()) {
        label = target->get<std::string>();
    } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
        // contains() has to come first: on a const value, operator[] with an absent key is
        // undefined behaviour. A "kind" beside the label is not read.
        label = (*target)["label"].get<std::string>();
    } else {
        return refuse("« target » doit être le nom d'une webview.");
    }
    if (!valid_label(label)) return refuse("« target » n'est pas un nom de webview valide.");
    auto emit = read_emit_args(args);
    if (!emit) return std::unexpected(emit.error());
    return EmitToArgs{std::move(label), std::move(*emit)};
}

std::expected<std::string, std::string> read_title_arg(const json& args) {
    auto title = optional_string(args, "title");
    if (!title) return std::unexpected(title.error());
    if (!*title) return refuse("« title » manque.");
    return std::move(**title);
}

std::expected<Point, std::string> read_point_args(const json& args) {
    Point point;
    // Each key is paired with the address of its field, so one body reads both. On failure the
    // half-filled point is dropped.
    for (const auto& [key, out] : {std::pair{"x", &point.x}, std::pair{"y", &point.y}}) {
        const auto found = args.find(key);
        if (found == args.end() || !found->is_number()) return refuse(std::string("« ") + key + " » doit être un nombre.");
        *out = found->get<double>();
        if (!std::isfinite(*out)) return refuse(std::string("« ") + key + " » doit être un nombre.");
    }
    return point;
}

std::expected<WindowSpec, std::string> read_window_spec(const json& args) {
    WindowSpec spec;
    auto label = optional_string(args, "label");
    if (!label) return std::unexpected(label.error());
    if (!*label) return refuse("« label » manque.");
    if (!valid_label(**label)) {
        return refuse("Nom de fenêtre invalide : de 1 à 128 lettres, chiffres, « - », « / », « : » ou « _ ».");
    }
    spec.label = std::move(**label);

    auto address = optional_string(args, "url");
    if (!address) return std::unexpected(address.error());
    if (!*address) {
        spec.address = AppPath{"index.html"};
    } else if (auto parsed = url::parse(**address)) {
        const auto scheme = parsed->scheme();
        // The address parsed, so it is absolute and its scheme decides: another one, such as file,
        // is refused.
        if (scheme != "https" && scheme != "http" && scheme != local_scheme) {
            return refuse("Adresse refusée : seules les adresses http, https et les pages embarquées sont admises.");
        }
        spec.address = std::move(*parsed);
    } else {
        // Not absolute: a path of the embedded pages, which must not name another scheme.
        const auto& path = **address;
        const auto colon = path.find(':');
        // npos is the largest size, so a text without '/' also compares greater than the colon's
        // position. Among texts that did not parse, "a:b.html" is refused, while "docs/a:b.html"
        // passes: its '/' at 4 comes before the colon at 6.
        if (colon != std::string::npos && path.find('/') > colon) {
            return refuse("Adresse invalide : « " + path + " ».");
        }
        spec.address = AppPath{path};
    }

    auto title = optional_string(args, "title");
    if (!title) return std::unexpected(title.error());
    if (*title) spec.title = std::move(**title);

    // The defaults of WindowSpec are the fallbacks, so a page may send one size alone: width 1024
    // without a height gives 1024 by 600.
    auto width = optional_extent(args, "width", spec.width);
    if (!width) return std::unexpected(width.error());
    auto height = optional_extent(args, "height", spec.height);
    if (!height) return std::unexpected(height.error());
    spec.width = *width;
    spec.height = *height;

    if (const auto resizable = args.find("resizable"); resizable != args.end() && !resizable->is_null()) {
        if (!resizable->is_boolean()) return refuse("« resizable » doit être un booléen.");
        spec.resizable = resizable->get<bool>();
    }
    return spec;
}

}  // namespace kaldo::shell::bridge

namespace kaldo::shell {

// For command "open" and key "path", an absent key gives "invalid args for command open: missing
// required key path". Null counts as present but no string, so it gets the other text, unlike in
// optional_string().
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view command,
                                                   std::string_view key) {
    const std::string prefix = "invalid args for command " + std::string(command) + ": ";
    const auto found = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || found == args.end()) {
        return std::unexpected(prefix + "missing required key " + std::string(key));
    }
    if (!found->is_string()) return std::unexpected(prefix + "key " + std::string(key) + " must be a string");
    return found->get<std::string>();
}

}  // namespace kaldo::shell
