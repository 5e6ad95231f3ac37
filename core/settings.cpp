#include "core/settings.hpp"

#include <array>
#include <span>
#include <type_traits>

#include "core/json_members.hpp"
#include "core/setting_keys.hpp"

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

// "\"S\", \"M\" or \"L\"": the words a warning offers.
std::string quoted_words(std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += '"';
    out += words[i];
    out += '"';
  }
  return out;
}

std::optional<std::uint64_t> clamp_number(const SettingKey& key, const Json& value, std::vector<std::string>& warnings) {
  const bool seconds = key.kind == SettingKind::Seconds;
  const std::optional<std::uint64_t> number = json::u64_value(value);
  if (!number) {
    warnings.push_back(key.path() + (seconds ? ": expected a number of seconds" : ": expected a number"));
    return std::nullopt;
  }
  const std::uint64_t raw = *number;
  const std::uint64_t kept = raw < key.min ? key.min : raw > key.max ? key.max : raw;
  if (kept != raw) {
    warnings.push_back(key.path() + ": kept within " + std::to_string(key.min) + "-" + std::to_string(key.max) +
                       (seconds ? " s" : ""));
  }
  return kept;
}

// One present value: kept when it is of the key's kind, else left unset and
// reported.
template <class T>
void read_setting(const SettingKey& key, const Json& v, std::optional<T>& field, std::vector<std::string>& warnings) {
  if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) field = v.get<bool>();
    else warnings.push_back(key.path() + ": expected true or false");
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    field = clamp_number(key, v, warnings);
  } else if constexpr (std::is_enum_v<T>) {
    if (v.is_string()) {
      if (auto e = setting_from_word<T>(v.get_ref<const std::string&>())) {
        field = *e;
        return;
      }
    }
    warnings.push_back(key.path() + ": expected " + quoted_words(setting_words<T>()));
  } else {
    static_assert(std::is_same_v<T, std::string>);
    const std::string* text = v.is_string() ? &v.get_ref<const std::string&>() : nullptr;
    switch (key.kind) {
      case SettingKind::Colour:
        if (text && is_colour(*text)) field = *text;
        else warnings.push_back(key.path() + ": expected a colour like \"#D97757\"");
        return;
      case SettingKind::Character:
        if (text && is_character_name(*text)) field = *text;
        else warnings.push_back(key.path() + ": expected a character's folder name, like \"crab\"");
        return;
      default:
        if (text) field = *text;
        else warnings.push_back(key.path() + ": expected a name");
        return;
    }
  }
}

// The order a file is read in, which is the order of its warnings.
constexpr std::array<SettingIndex, kSettingCount> kFileOrder{
    kProfileSetting,      kColorSetting,           kSizeSetting,          kCharacterSetting,
    kOnDoneSetting,       kSoundSetting,           kProjectOverridesSetting, kNudgeSetting,
    kKnockSetting,        kMaxVisibleSetting,      kSizeByModelSetting,   kSubagentBubblesSetting,
    kSubagentCommandsSetting, kTypewriterSetting,  kOnHoverSetting,       kTextSizeSetting};

// The value of `key` in a settings file's top-level object; null when it or
// its section is absent, or the section is no object.
const Json* file_value(const Json& top, const SettingKey& key) {
  const Json* holder = key.section.empty() ? &top : member(top, key.section);
  if (holder == nullptr || !holder->is_object()) return nullptr;
  return member(*holder, key.file_key);
}

}  // namespace

bool is_json_u64(const Json& value) { return json::u64_value(value).has_value(); }

ParsedSettings parse_settings(const Json& value) {
  ParsedSettings out;
  if (!value.is_object()) return out;
  SettingsPatch& p = out.patch;
  auto& w = out.warnings;

  for (SettingIndex index : kFileOrder) {
    visit_setting(index, [&](const SettingKey& key, auto field, auto) {
      if (const Json* v = file_value(value, key)) read_setting(key, *v, p.*field, w);
    });
    if (index == kKnockSetting && p.nudge_after_sec && p.knock_after_sec &&
        *p.nudge_after_sec > *p.knock_after_sec) {
      std::swap(p.nudge_after_sec, p.knock_after_sec);
      w.push_back(std::string(setting_key(kNudgeSetting).section) + ": " +
                  std::string(setting_key(kNudgeSetting).file_key) + " came after " +
                  std::string(setting_key(kKnockSetting).file_key) + ", so they were swapped");
    }
  }
  return out;
}

std::vector<std::string> settings_keys_not_understood(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  auto is_section = [](std::string_view name) {
    for (const SettingKey& key : kSettingKeys)
      if (!key.section.empty() && key.section == name) return true;
    return false;
  };
  auto known_in = [](std::string_view section, std::string_view name) {
    for (const SettingKey& key : kSettingKeys)
      if (key.section == section && key.file_key == name) return true;
    return false;
  };
  for (const auto& [name, inner] : value.items()) {
    if (name == "version") continue;
    if (!is_section(name)) {
      if (!known_in("", name)) out.push_back(name);
      continue;
    }
    if (!inner.is_object()) continue;
    for (const auto& [inner_name, ignored] : inner.items()) {
      (void)ignored;
      if (name == "bubbles" && inner_name == "speech") continue;
      if (!known_in(name, inner_name)) out.push_back(name + "." + inner_name);
    }
  }
  return out;
}

std::optional<std::string_view> settings_section_of(std::string_view file_key) {
  for (const SettingKey& key : kSettingKeys)
    if (!key.section.empty() && key.file_key == file_key) return key.section;
  return std::nullopt;
}

ParsedSettings apply_scope_rules(const Json& value) {
  ParsedSettings out = parse_settings(value);
  const std::string profile = setting_key(kProfileSetting).path();
  const std::string overrides = setting_key(kProjectOverridesSetting).path();
  std::erase_if(out.warnings, [&](const std::string& text) {
    return text.starts_with(profile + ":") || text.starts_with(overrides + ":");
  });
  if (value.is_object()) {
    if (value.contains(profile)) {
      out.patch.profile.reset();
      out.warnings.push_back(profile + ": only a setup has a name, so it is ignored here");
    }
    if (value.contains(overrides)) {
      out.patch.project_overrides.reset();
      out.warnings.push_back(overrides + ": only a setup can turn projects off, so it is ignored here");
    }
  }
  return out;
}

}  // namespace pebbbblers
