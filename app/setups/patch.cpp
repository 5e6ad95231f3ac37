#include "app/setups/patch.hpp"

#include <array>

#include "app/install/config_file_lock.hpp"
#include "core/json_object.hpp"
#include "app/setups/atomic.hpp"
#include "core/json_reader.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;

Error invalid_type(const ordered_json& v, std::string_view expected) {
  return make_error(json::invalid_type_message(v, expected));
}

Result<void> decode_text(const ordered_json& v, std::optional<std::string>& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}

Result<void> decode_flag(const ordered_json& v, std::optional<bool>& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

Result<void> decode_count(const ordered_json& v, std::optional<std::uint64_t>& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) {
      out = static_cast<std::uint64_t>(i);
      return {};
    }
    return make_error("invalid value: integer `" + std::to_string(i) + "`, expected u64");
  }
  return invalid_type(v, "u64");
}

template <class E, std::size_t N>
Result<void> decode_word(const ordered_json& v, std::optional<E>& out, std::optional<E> (*from_word)(std::string_view),
                         const std::array<std::string_view, N>& words) {
  if (!v.is_string()) return invalid_type(v, "a string");
  const std::string& word = v.get_ref<const std::string&>();
  if (auto e = from_word(word)) {
    out = *e;
    return {};
  }
  return make_error("unknown variant `" + word + "`, expected " + json::one_of(words));
}

// The sixteen flat keys in field order.
constexpr std::array<std::string_view, 16> kPatchKeys{
    "color",           "size",           "character",        "onDone",
    "sound",           "nudgeAfterSec",  "knockAfterSec",    "maxVisibleSubagents",
    "sizeByModel",     "subagentBubbles", "subagentCommands", "typewriterBubbles",
    "bubblesOnHover",  "bubbleTextSize", "profile",          "projectOverrides"};

Result<void> decode_field(SettingsPatch& p, std::size_t field, const ordered_json& v) {
  if (v.is_null()) return {};
  switch (field) {
    case 0: return decode_text(v, p.color);
    case 1: return decode_word(v, p.size, size_from_word, kSizeWords);
    case 2: return decode_text(v, p.character);
    case 3: return decode_word(v, p.on_done, on_done_from_word, kOnDoneWords);
    case 4: return decode_flag(v, p.sound);
    case 5: return decode_count(v, p.nudge_after_sec);
    case 6: return decode_count(v, p.knock_after_sec);
    case 7: return decode_count(v, p.max_visible_subagents);
    case 8: return decode_flag(v, p.size_by_model);
    case 9: return decode_flag(v, p.subagent_bubbles);
    case 10: return decode_flag(v, p.subagent_commands);
    case 11: return decode_flag(v, p.typewriter_bubbles);
    case 12: return decode_flag(v, p.bubbles_on_hover);
    case 13: return decode_word(v, p.bubble_text_size, text_size_from_word, kTextSizeWords);
    case 14: return decode_text(v, p.profile);
    default: return decode_flag(v, p.project_overrides);
  }
}

std::optional<ordered_json> flat_value(const ordered_json& flat, std::string_view key) {
  auto it = flat.find(key);
  if (it == flat.end()) return std::nullopt;
  return *it;
}

// Where each flat key below the top level lives in a settings file, in the
// order the writer applies them.
struct NestedPlace {
  std::string_view flat_key, section, file_key;
};
constexpr std::array<NestedPlace, 12> kNestedPlaces{{
    {"color", "pebbler", "color"},
    {"size", "pebbler", "size"},
    {"character", "pebbler", "character"},
    {"nudgeAfterSec", "pester", "nudgeAfterSec"},
    {"knockAfterSec", "pester", "knockAfterSec"},
    {"maxVisibleSubagents", "subagents", "maxVisible"},
    {"sizeByModel", "subagents", "sizeByModel"},
    {"subagentBubbles", "bubbles", "subagents"},
    {"subagentCommands", "bubbles", "subagentCommands"},
    {"typewriterBubbles", "bubbles", "typewriter"},
    {"bubblesOnHover", "bubbles", "onHover"},
    {"bubbleTextSize", "bubbles", "textSize"},
}};

}  // namespace

Result<SettingsPatch> parse_settings_patch(const ordered_json& value) {
  SettingsPatch patch;
  if (value.is_object()) {
    for (std::size_t field = 0; field < kPatchKeys.size(); ++field) {
      auto it = value.find(kPatchKeys[field]);
      if (it == value.end()) continue;
      auto decoded = decode_field(patch, field, *it);
      if (!decoded) return make_error(decoded.error());
    }
    return patch;
  }
  if (value.is_array()) {
    if (value.size() > kPatchKeys.size()) {
      return make_error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    for (std::size_t field = 0; field < value.size(); ++field) {
      auto decoded = decode_field(patch, field, value[field]);
      if (!decoded) return make_error(decoded.error());
    }
    return patch;
  }
  return invalid_type(value, "struct SettingsPatch");
}

ordered_json settings_patch_to_json(const SettingsPatch& p) {
  ordered_json out = ordered_json::object();
  auto put = [&](std::string_view key, const auto& field) {
    if (field) out[std::string(key)] = *field;
  };
  put("color", p.color);
  if (p.size) out["size"] = size_word(*p.size);
  put("character", p.character);
  if (p.on_done) out["onDone"] = on_done_word(*p.on_done);
  put("sound", p.sound);
  put("nudgeAfterSec", p.nudge_after_sec);
  put("knockAfterSec", p.knock_after_sec);
  put("maxVisibleSubagents", p.max_visible_subagents);
  put("sizeByModel", p.size_by_model);
  put("subagentBubbles", p.subagent_bubbles);
  put("subagentCommands", p.subagent_commands);
  put("typewriterBubbles", p.typewriter_bubbles);
  put("bubblesOnHover", p.bubbles_on_hover);
  if (p.bubble_text_size) out["bubbleTextSize"] = text_size_word(*p.bubble_text_size);
  put("profile", p.profile);
  put("projectOverrides", p.project_overrides);
  return out;
}

ordered_json flat_patch(const SettingsPatch& patch) { return settings_patch_to_json(patch); }

bool patch_key_differs(const ordered_json& a, const ordered_json& b, std::string_view key) {
  auto ia = a.find(key);
  auto ib = b.find(key);
  const bool in_a = ia != a.end();
  const bool in_b = ib != b.end();
  if (in_a != in_b) return true;
  return in_a && *ia != *ib;
}

bool key_in_set(const ChangedKeys& keys, std::string_view key) { return keys.find(key) != keys.end(); }

void set_or_remove_key(ordered_json& object, std::string_view key, const std::optional<ordered_json>& value) {
  if (value) {
    // Assigning through operator[] keeps an existing key in its place and
    // appends a new one.
    object[std::string(key)] = *value;
  } else {
    json_object_swap_remove(object, key);
  }
}

Result<void> set_nested_key(ordered_json& top, std::string_view section, std::string_view key,
                            const std::optional<ordered_json>& value) {
  auto it = top.find(section);
  if (it != top.end() && !it->is_object()) {
    if (!value) return {};
    std::string s(section), k(key);
    return make_error("\"" + s + "\" in this file is not an object, so " + s + "." + k +
                      " cannot be saved into it \u2014 fix the file by hand first");
  }
  if (it == top.end() && !value) return {};
  ordered_json& object = top[std::string(section)];
  if (object.is_null()) object = ordered_json::object();
  set_or_remove_key(object, key, value);
  if (object.empty()) json_object_swap_remove(top, section);
  return {};
}

const SettingsFileWriter setup_file_writer{true, parse_settings};
const SettingsFileWriter defaults_file_writer{false, apply_scope_rules};

Result<SettingsLayer> write_settings_file(const std::string& path, const SettingsLayer& layer,
                                          const SettingsPatch& patch, const ChangedKeys& changed_keys,
                                          bool writes_setup_keys, ParsedSettings (*parser)(const ordered_json&),
                                          const std::optional<std::string>& links_inside) {
  ordered_json object = layer.object.is_object() ? layer.object : ordered_json::object();
  const ordered_json flat = flat_patch(patch);
  set_or_remove_key(object, "version", ordered_json(1));
  auto top_level = [&](std::string_view key) {
    if (key_in_set(changed_keys, key)) set_or_remove_key(object, key, flat_value(flat, key));
  };
  if (writes_setup_keys) {
    top_level("profile");
    top_level("projectOverrides");
  }
  top_level("onDone");
  top_level("sound");
  for (const NestedPlace& place : kNestedPlaces) {
    if (!key_in_set(changed_keys, place.flat_key)) continue;
    auto set = set_nested_key(object, place.section, place.file_key, flat_value(flat, place.flat_key));
    if (!set) return make_error(set.error());
  }
  // Older versions kept a speech flag here; it means nothing any more.
  (void)set_nested_key(object, "bubbles", "speech", std::nullopt);

  std::string target = path;
  if (links_inside) {
    auto inside = contained_write_target(path, *links_inside);
    if (!inside) return make_error(inside.error());
    target = std::move(*inside);
  }
  auto written = write_file_atomically(target, write_json_pretty(object), PermissionPolicy::keep_existing());
  if (!written) return make_error(written.error());

  return settings_layer(std::move(object), parser);
}

namespace {

using CacheUpdate = std::function<void(PathMap<CachedFile>& cache, PathSet& changed)>;

// The save itself under the file's edit lock; `record` brings each outcome
// into the file's cache, with whatever lock that cache needs, and is called
// only after the disk work.
Result<void> patch_settings_file(const std::string& path, const SettingsPatch& patch, const SettingsPatch& base,
                                 std::string_view label, const SettingsFileParser& reader,
                                 const SettingsFileWriter& writer, const std::optional<std::string>& links_inside,
                                 const std::function<void(const CacheUpdate&)>& record) {
  auto lock = lock_config_file(path);

  auto read = reader(path);
  if (auto* failure = std::get_if<SettingsReadError>(&read)) {
    const bool invalid = failure->kind == SettingsReadErrorKind::InvalidJson;
    const std::string problem = (invalid ? "is not valid JSON: " : "could not be read: ") + failure->message;
    record([&](PathMap<CachedFile>& cache, PathSet& changed) {
      changed.erase(path);
      CachedFile entry;
      if (auto it = cache.find(path); it != cache.end()) entry.layer = it->second.layer;
      entry.problem = problem;
      cache.insert_or_assign(path, std::move(entry));
    });
    if (invalid) return make_error(std::string(label) + " is not valid JSON \u2014 fix the file before editing it here");
    return make_error(std::string(label) + " could not be read: " + failure->message);
  }
  const SettingsLayer& layer = std::get<SettingsLayer>(read);

  const ordered_json flat_base = flat_patch(base);
  const ordered_json flat_new = flat_patch(patch);
  ChangedKeys changed_keys;
  for (const ordered_json* side : {&flat_base, &flat_new}) {
    for (auto it = side->begin(); it != side->end(); ++it) {
      if (patch_key_differs(flat_base, flat_new, it.key())) changed_keys.insert(it.key());
    }
  }

  auto written =
      write_settings_file(path, layer, patch, changed_keys, writer.writes_setup_keys, writer.parser, links_inside);
  if (!written) return make_error(written.error());

  record([&](PathMap<CachedFile>& cache, PathSet& changed) {
    changed.erase(path);
    cache.insert_or_assign(path, CachedFile{std::move(written.value()), std::nullopt});
  });
  return {};
}

}  // namespace

Result<void> apply_patch_to_file(PathMap<CachedFile>& cache, PathSet& changed, const std::string& path,
                                 const SettingsPatch& patch, const SettingsPatch& base, std::string_view label,
                                 SettingsFileParser reader, const SettingsFileWriter& writer,
                                 const std::optional<std::string>& links_inside) {
  return patch_settings_file(path, patch, base, label, reader, writer, links_inside,
                             [&](const CacheUpdate& update) { update(cache, changed); });
}

Result<void> save_patch_to_file(Guarded<Registry>& registry, PathMap<CachedFile> Registry::*cache,
                                const std::string& path, const SettingsPatch& patch, const SettingsPatch& base,
                                std::string_view label, SettingsFileParser reader, const SettingsFileWriter& writer,
                                const std::optional<std::string>& links_inside) {
  return patch_settings_file(path, patch, base, label, reader, writer, links_inside,
                             [&](const CacheUpdate& update) {
                               auto r = registry.lock();
                               ++r->files_epoch;
                               update((*r).*cache, r->changed);
                             });
}

}  // namespace pebbbblers
