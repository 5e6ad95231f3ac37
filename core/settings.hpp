#pragma once
// One settings layer as a file sets it, and the lenient parsers that read it:
// a refused value is left out and reported, never an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/appearance.hpp"

namespace pebbbblers {

// Every field optional; the order is the key order of the patch's JSON form.
struct SettingsPatch {
  std::optional<std::string> color;
  std::optional<Size> size;
  std::optional<std::string> character;
  std::optional<OnDone> on_done;
  std::optional<bool> sound;
  std::optional<std::uint64_t> nudge_after_sec;
  std::optional<std::uint64_t> knock_after_sec;
  std::optional<std::uint64_t> max_visible_subagents;
  std::optional<bool> size_by_model;
  std::optional<bool> subagent_bubbles;
  std::optional<bool> subagent_commands;
  std::optional<bool> typewriter_bubbles;
  std::optional<bool> bubbles_on_hover;
  std::optional<TextSize> bubble_text_size;
  std::optional<std::string> profile;
  std::optional<bool> project_overrides;

  bool operator==(const SettingsPatch&) const = default;
};

struct ParsedSettings {
  SettingsPatch patch;
  std::vector<std::string> warnings;  // each begins with its key path and ": "
};

// A setup file ("pebblers.json") or a project file (".pebblers.json").
ParsedSettings parse_settings(const nlohmann::ordered_json& value);

// The app defaults file: a setup's name and its project switch are refused here.
ParsedSettings apply_scope_rules(const nlohmann::ordered_json& value);

// The keys of a settings file that no setting reads, as key paths in file
// order ("color", "pebbler.colour"): a look's keys put at the top level
// instead of in their section, misspellings, keys of another program. The
// writer's own "version" and an older file's "bubbles.speech" are not among
// them. Only the user is told; the parsers still ignore them silently.
std::vector<std::string> settings_keys_not_understood(const nlohmann::ordered_json& value);

// The section a key of that name belongs in ("pebbler" for "color"); none
// for a top-level key or a name no setting has.
std::optional<std::string_view> settings_section_of(std::string_view file_key);

// A non-negative JSON integer written without fraction or exponent.
bool is_json_u64(const nlohmann::ordered_json& value);

}  // namespace pebbbblers
