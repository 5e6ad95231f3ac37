#include "core/settings.hpp"

#include "core/json_members.hpp"

namespace pebbbblers {

namespace {

using Json = nlohmann::ordered_json;

using json::member;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_colour(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    if (!is_hex(s[i])) return false;
  }
  return true;
}

bool is_character_name(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// A boolean key: absent leaves it unset; anything but true or false warns.
void read_bool(const Json& object, const char* key, const char* path, std::optional<bool>& field,
               std::vector<std::string>& warnings) {
  const Json* v = member(object, key);
  if (v == nullptr) return;
  if (v->is_boolean()) field = v->get<bool>();
  else warnings.push_back(std::string(path) + ": expected true or false");
}

template <class E>
void read_word(const Json& object, const char* key, std::optional<E> (*from_word)(std::string_view),
               std::optional<E>& field, std::string warning, std::vector<std::string>& warnings) {
  const Json* v = member(object, key);
  if (v == nullptr) return;
  if (v->is_string()) {
    if (auto e = from_word(v->get_ref<const std::string&>())) {
      field = *e;
      return;
    }
  }
  warnings.push_back(std::move(warning));
}

}  // namespace

bool is_json_u64(const Json& value) { return json::u64_value(value).has_value(); }

std::optional<std::uint64_t> clamp_seconds(std::string_view key_path, const Json* value,
                                           std::vector<std::string>& warnings) {
  if (value == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> number = json::u64_value(*value);
  if (!number) {
    warnings.push_back(std::string(key_path) + ": expected a number of seconds");
    return std::nullopt;
  }
  const std::uint64_t raw = *number;
  std::uint64_t kept = raw < 2 ? 2 : raw > 3600 ? 3600 : raw;
  if (kept != raw) warnings.push_back(std::string(key_path) + ": kept within 2-3600 s");
  return kept;
}

ParsedSettings parse_settings(const Json& value) {
  ParsedSettings out;
  if (!value.is_object()) return out;
  SettingsPatch& p = out.patch;
  auto& w = out.warnings;

  if (const Json* v = member(value, "profile")) {
    if (v->is_string()) p.profile = v->get<std::string>();
    else w.push_back("profile: expected a name");
  }

  if (const Json* pebbler = member(value, "pebbler"); pebbler != nullptr && pebbler->is_object()) {
    if (const Json* v = member(*pebbler, "color")) {
      if (v->is_string() && is_colour(v->get_ref<const std::string&>())) p.color = v->get<std::string>();
      else w.push_back("pebbler.color: expected a colour like \"#D97757\"");
    }
    read_word(*pebbler, "size", &size_from_word, p.size, "pebbler.size: expected \"S\", \"M\" or \"L\"", w);
    if (const Json* v = member(*pebbler, "character")) {
      if (v->is_string() && is_character_name(v->get_ref<const std::string&>())) p.character = v->get<std::string>();
      else w.push_back("pebbler.character: expected a character's folder name, like \"crab\"");
    }
  }

  read_word(value, "onDone", &on_done_from_word, p.on_done, "onDone: expected \"sleep\", \"pester\" or \"stop\"", w);
  read_bool(value, "sound", "sound", p.sound, w);
  read_bool(value, "projectOverrides", "projectOverrides", p.project_overrides, w);

  if (const Json* pester = member(value, "pester"); pester != nullptr && pester->is_object()) {
    p.nudge_after_sec = clamp_seconds("pester.nudgeAfterSec", member(*pester, "nudgeAfterSec"), w);
    p.knock_after_sec = clamp_seconds("pester.knockAfterSec", member(*pester, "knockAfterSec"), w);
  }
  if (p.nudge_after_sec && p.knock_after_sec && *p.nudge_after_sec > *p.knock_after_sec) {
    std::swap(p.nudge_after_sec, p.knock_after_sec);
    w.push_back("pester: nudgeAfterSec came after knockAfterSec, so they were swapped");
  }

  if (const Json* subagents = member(value, "subagents"); subagents != nullptr && subagents->is_object()) {
    if (const Json* v = member(*subagents, "maxVisible")) {
      if (const std::optional<std::uint64_t> number = json::u64_value(*v)) {
        const std::uint64_t raw = *number;
        std::uint64_t kept = raw < 1 ? 1 : raw > 10 ? 10 : raw;
        if (kept != raw) w.push_back("subagents.maxVisible: kept within 1-10");
        p.max_visible_subagents = kept;
      } else {
        w.push_back("subagents.maxVisible: expected a number");
      }
    }
    read_bool(*subagents, "sizeByModel", "subagents.sizeByModel", p.size_by_model, w);
  }

  if (const Json* bubbles = member(value, "bubbles"); bubbles != nullptr && bubbles->is_object()) {
    read_bool(*bubbles, "subagents", "bubbles.subagents", p.subagent_bubbles, w);
    read_bool(*bubbles, "subagentCommands", "bubbles.subagentCommands", p.subagent_commands, w);
    read_bool(*bubbles, "typewriter", "bubbles.typewriter", p.typewriter_bubbles, w);
    read_bool(*bubbles, "onHover", "bubbles.onHover", p.bubbles_on_hover, w);
    read_word(*bubbles, "textSize", &text_size_from_word, p.bubble_text_size,
              "bubbles.textSize: expected \"small\", \"medium\", \"big\" or \"huge\"", w);
  }
  return out;
}

ParsedSettings apply_scope_rules(const Json& value) {
  ParsedSettings out = parse_settings(value);
  std::erase_if(out.warnings, [](const std::string& text) {
    return text.starts_with("profile:") || text.starts_with("projectOverrides:");
  });
  if (value.is_object()) {
    if (value.contains("profile")) {
      out.patch.profile.reset();
      out.warnings.push_back("profile: only a setup has a name, so it is ignored here");
    }
    if (value.contains("projectOverrides")) {
      out.patch.project_overrides.reset();
      out.warnings.push_back("projectOverrides: only a setup can turn projects off, so it is ignored here");
    }
  }
  return out;
}

}  // namespace pebbbblers
