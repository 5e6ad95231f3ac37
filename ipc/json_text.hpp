#pragma once
// Reading and writing the JSON texts that cross the client modes' pipes and
// the hook socket.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pebbbblers {

// One JSON value followed by nothing but whitespace, arrays and objects
// nested fewer than 128 levels; none otherwise (invalid UTF-8 included).
std::optional<nlohmann::ordered_json> parse_json_value(std::string_view text);

// Compact JSON with non-ASCII characters kept as UTF-8.
std::string compact_json(const nlohmann::ordered_json& value);

// Appends `text` as a JSON string literal: \" \\ \b \f \n \r \t, other control
// characters as \u00xx (lowercase hex), everything else as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace pebbbblers
