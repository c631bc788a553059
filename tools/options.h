// Command lines of the build-time tools: "--name value..." options, each with a fixed
// number of values, some of them repeatable. Runs on the build machine only.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::tools {

struct OptionSpec {
    std::string_view name;  // without the leading "--"
    std::size_t arity = 1;
    bool required = true;
    bool repeatable = false;
};

// Each occurrence of an option, in command-line order, as its list of values.
using Options = std::map<std::string, std::vector<std::vector<std::string>>, std::less<>>;

// Fails with a French sentence on an unknown option, a missing value, a repeated option
// that may appear once, or a required option that is absent.
[[nodiscard]] std::expected<Options, std::string> parse_options(std::span<const char* const> arguments,
                                                                std::span<const OptionSpec> specs);

// The only value of a single-valued option that parse_options accepted as required.
[[nodiscard]] const std::string& single(const Options& options, std::string_view name);

}  // namespace kaldo::tools
