// Parsing the tools' command lines.
#include "options.h"

#include <algorithm>

namespace kaldo::tools {

// Walks the arguments once, left to right, consuming each option word together with its fixed
// count of values, then checks the specs for required options that never appeared. The first
// problem ends the parse, so a caller gets either a complete map or one message.
std::expected<Options, std::string> parse_options(std::span<const char* const> arguments,
                                                  std::span<const OptionSpec> specs) {
    Options options;
    for (std::size_t i = 0; i < arguments.size();) {
        const std::string_view word = arguments[i];
        if (!word.starts_with("--")) return std::unexpected("argument inattendu « " + std::string(word) + " ».");
        const auto name = word.substr(2);
        const auto spec = std::find_if(specs.begin(), specs.end(), [name](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end()) return std::unexpected("option inconnue « " + std::string(word) + " ».");
        if (!spec->repeatable && options.contains(name)) {
            return std::unexpected("l'option « " + std::string(word) + " » est donnée deux fois.");
        }
        // Since i is below the size, this subtraction cannot wrap. With 3 arguments and i = 1, one
        // value remains, so an arity of 2 fails here, before the iterators below could pass the
        // end.
        if (arguments.size() - i - 1 < spec->arity) {
            return std::unexpected("l'option « " + std::string(word) + " » attend " + std::to_string(spec->arity) +
                                   " valeur(s).");
        }
        // Values are taken by count alone, so one may itself begin with "--".
        std::vector<std::string> values(arguments.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                        arguments.begin() + static_cast<std::ptrdiff_t>(i + 1 + spec->arity));
        // An arity of 0 still stores an empty list, which lets contains() see the option.
        options[std::string(name)].push_back(std::move(values));
        i += 1 + spec->arity;
    }
    for (const auto& spec : specs) {
        if (spec.required && !options.contains(spec.name)) {
            return std::unexpected("l'option « --" + std::string(spec.name) + " » manque.");
        }
    }
    return options;
}

// The name must be present with at least one value, as neither is checked here. The reference
// points into options and lives no longer than that entry.
const std::string& single(const Options& options, std::string_view name) {
    return options.find(name)->second.front().front();
}

}  // namespace kaldo::tools
