/*
 * Screens the raw text first, then parses it with a callback that tracks keys. The screening steps
 * return at once, while repeated keys are collected during the parse and judged only after it
 * ends, so a syntax error takes precedence over them. The callback and the code after the parse
 * share one refusal record.
 */
#include "kaldo/json/strict.h"

#include <functional>
#include <new>
#include <set>

namespace kaldo::json {
namespace {

using nlohmann::json;

// Strings skipped; stops at the first level past the limit, so that a text of any depth
// costs one pass and no memory.
bool nesting_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Counts before comparing: with a limit of 2, "[[[" fails at the third bracket, where
            // depth becomes 3.
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is ignored, as the unsigned count would wrap; bracket
            // kinds are not matched here, since the parser refuses such text.
            --depth;
        }
    }
    return true;
}

std::unexpected<Refusal> refuse(Fault fault) { return std::unexpected(Refusal{fault, {}, {}}); }

}  // namespace

std::expected<nlohmann::json, Refusal> read(std::string_view text, Limits limits) {
    if (text.starts_with("\xEF\xBB\xBF")) return refuse(Fault::byte_order_mark);
    if (text.find('\0') != std::string_view::npos) return refuse(Fault::nul_byte);
    if (limits.max_depth != 0 && !nesting_within(text, limits.max_depth)) return refuse(Fault::too_deep);

    Refusal refusal;
    // The keys of each object still open, innermost last.
    std::vector<std::set<std::string, std::less<>>> open_objects;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == json::parse_event_t::key && !open_objects.empty() && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            // Only the innermost open object is searched, so {"a":{"a":1}} passes; a key met three
            // times is listed twice.
            if (!open_objects.back().insert(key).second) refusal.duplicate_keys.push_back(key);
        }
        // Returning false would make the parser discard the value.
        return true;
    };
    try {
        // The last two arguments make syntax errors throw and comments count as errors.
        json value = json::parse(text.begin(), text.end(), watch, true, false);
        if (refusal.duplicate_keys.empty()) return value;
        refusal.fault = Fault::duplicate_key;
    } catch (const json::exception& error) {
        refusal.fault = Fault::not_json;
        refusal.parser_message = error.what();
    } catch (...) {
        refusal.fault = Fault::not_json;  // out of memory
        refusal.parser_message.clear();
    }
    return std::unexpected(std::move(refusal));
}

}  // namespace kaldo::json
