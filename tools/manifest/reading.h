// kaldo-manifest, reading: the strict JSON reader, the report that collects every
// mistake, and typed access to one document that reports into its file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kaldo::tools::manifest {

// "« text »", as the messages quote a setting or a value.
[[nodiscard]] std::string guillemets(std::string_view text);

// "where.key", or "key" at the top of a document.
[[nodiscard]] std::string child(std::string_view where, std::string_view key);
// "where[index]".
[[nodiscard]] std::string element(std::string_view where, std::size_t index);
// The kind of a JSON value, as the messages name it ("une chaîne").
[[nodiscard]] std::string_view type_name(const nlohmann::json& value);

// Collects every mistake so that one build run shows them all. Each one is written to
// standard error at once, naming the file and, when known, the setting.
class Report {
public:
    void error(const std::filesystem::path& file, std::string_view where, std::string_view message);
    [[nodiscard]] std::size_t count() const noexcept { return count_; }

private:
    std::size_t count_ = 0;
};

// Strict reading (kaldo/json/strict.h): each key repeated in its object is reported at
// that key. Nothing when the file is refused, which is then reported.
[[nodiscard]] std::optional<nlohmann::json> read_json(Report& report, const std::filesystem::path& file);

// One JSON document being checked, with the helpers that report into its file. Each
// getter gives nothing when the key is absent or its value is refused (and reported).
class Document {
public:
    Document(Report& report, std::filesystem::path file) : report_(report), file_(std::move(file)) {}

    void error(std::string_view where, std::string_view message) const { report_.error(file_, where, message); }
    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }

    // The object's keys must all be known and the required ones present.
    bool object(const nlohmann::json& value, std::string_view where, std::initializer_list<std::string_view> required,
                std::initializer_list<std::string_view> optional = {}) const;

    // A string without control characters or surrounding spaces, non-empty unless said.
    [[nodiscard]] std::optional<std::string> text(const nlohmann::json& object, std::string_view key,
                                                  std::string_view where, bool allow_empty = false) const;
    [[nodiscard]] std::optional<std::string> text_value(const nlohmann::json& value, std::string_view place,
                                                        bool allow_empty = false) const;

    [[nodiscard]] std::optional<bool> boolean(const nlohmann::json& object, std::string_view key,
                                              std::string_view where) const;

    // An array of strings, each checked like text().
    [[nodiscard]] std::optional<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key,
                                                                std::string_view where) const;

    // Must be absent or null: a setting that this build does not support.
    void null_only(const nlohmann::json& object, std::string_view key, std::string_view where,
                   std::string_view why) const;

private:
    Report& report_;
    std::filesystem::path file_;
};

}  // namespace kaldo::tools::manifest
