#pragma once
// Helpers for JSON objects whose key order matters: two ways to remove a key
// (swap-remove where the files are rewritten by key position, shift-remove
// where the agents' files keep their order), insertion at the end, strict
// equality, and the pretty form every file is written in.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pebbbblers {

// Removes `key` from an object by moving the object's last key into its place;
// every other key keeps its position. No such key, or not an object: no change.
void json_object_swap_remove(nlohmann::ordered_json& object, std::string_view key);

// Position of `key` among the object's members; none when absent.
std::optional<std::size_t> object_key_index(const nlohmann::ordered_json& object, std::string_view key);

// The value under `key`, inserting `vacant` at the end of the object when the
// key is absent. `object` must be an object.
nlohmann::ordered_json& json_object_insert_vacant(nlohmann::ordered_json& object, std::string_view key,
                                                  nlohmann::ordered_json vacant);

// Removes `key` and returns its value; the keys after it move up, so the
// order of the rest is kept. None when absent or not an object.
std::optional<nlohmann::ordered_json> json_object_shift_remove(nlohmann::ordered_json& object,
                                                               std::string_view key);

// Equality as the status checks need it: whole numbers equal only whole
// numbers of the same value (5 is not 5.0), object members in any order,
// texts byte for byte.
bool json_values_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

// Pretty JSON: two spaces per level, ": " after keys, keys in object order,
// {} and [] for empty containers, followed by one line feed. Invalid UTF-8 in
// texts is replaced by U+FFFD rather than failing.
std::string write_json_pretty(const nlohmann::ordered_json& value);

}  // namespace pebbbblers
