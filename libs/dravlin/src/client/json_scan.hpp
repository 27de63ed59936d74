// Strict reading of reply bodies: one JSON document with only white space around it,
// with the top-level member names kept in order so duplicates can be refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dravlin::json_scan {

using JsonValue = nlohmann::ordered_json;

struct Scanned {
    JsonValue value;
    // Names of the top-level object's members as they appear, repeats included.
    std::vector<std::string> top_keys;
};

// A later member of the same name replaces the earlier value.
std::expected<Scanned, std::string> scan(std::string_view text);

// Counts the top-level array entries named `connections` without decoding them; the error
// says why the text is not of that shape.
std::expected<std::size_t, std::string> count_connections(std::string_view text);

std::string type_name(const JsonValue& v);

}  // namespace dravlin::json_scan
