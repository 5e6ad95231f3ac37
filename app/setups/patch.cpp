/*
 * Turns settings patches into flat JSON and back, and merges them into settings files. A save
 * takes the file's edit lock, reads the file afresh, compares the flat forms of base and patch to
 * find the changed keys, applies just those to the object that was read, and writes it atomically.
 * The outcome, a new layer or a read problem, then goes into a cache through a callback, which
 * lets the two public save functions share the work while differing in who holds the registry
 * lock.
 */
#include "app/setups/patch.hpp"

#include <array>

#include "app/setups/config_file_lock.hpp"
#include "core/json_object.hpp"
#include "app/setups/atomic.hpp"
#include "core/json_reader.hpp"
#include "core/setting_keys.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;

Error invalid_type(const ordered_json& v, std::string_view expected) {
  return make_error(json::invalid_type_message(v, expected));
}

Result<void> decode_value(const ordered_json& v, std::optional<std::string>& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}

Result<void> decode_value(const ordered_json& v, std::optional<bool>& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}

// Accepts whole numbers from zero up. Fractions, even 3.0, and numbers inside strings are type
// errors.
Result<void> decode_value(const ordered_json& v, std::optional<std::uint64_t>& out) {
  // The unsigned case must come first: is_number_integer is true for unsigned values too, and
  // reading one above the int64 maximum as int64 would change it.
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return {};
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    // A signed value can still be non-negative when the JSON was built in code and not parsed, so
    // the sign is tested, not assumed.
    if (i >= 0) {
      out = static_cast<std::uint64_t>(i);
      return {};
    }
    return make_error("invalid value: integer `" + std::to_string(i) + "`, expected u64");
  }
  return invalid_type(v, "u64");
}

// Serves the enum settings; the plain overloads above win for text, booleans and numbers. An
// unknown word is refused with the list of accepted ones.
template <class E>
Result<void> decode_value(const ordered_json& v, std::optional<E>& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  const std::string& word = v.get_ref<const std::string&>();
  if (auto e = setting_from_word<E>(word)) {
    out = *e;
    return {};
  }
  return make_error("unknown variant `" + word + "`, expected " + json::one_of(setting_words<E>()));
}

// Decodes one value into the patch member at this table index. Null leaves the member unset, just
// as an absent key does. The type of the member pointer picks the decode_value overload, and the
// result leaves the visitor through `decoded`.
Result<void> decode_field(SettingsPatch& p, std::size_t field, const ordered_json& v) {
  if (v.is_null()) return {};
  Result<void> decoded;
  visit_setting(static_cast<SettingIndex>(field),
                [&](const SettingKey&, auto patch_field, auto) { decoded = decode_value(v, p.*patch_field); });
  return decoded;
}

std::optional<ordered_json> flat_value(const ordered_json& flat, std::string_view key) {
  auto it = flat.find(key);
  if (it == flat.end()) return std::nullopt;
  return *it;
}

}  // namespace

Result<SettingsPatch> parse_settings_patch(const ordered_json& value) {
  SettingsPatch patch;
  if (value.is_object()) {
    // Walks the table and not the object, so unknown keys are never looked at and the first error
    // reported follows table order, whatever the order in the input.
    for (std::size_t field = 0; field < kSettingCount; ++field) {
      auto it = value.find(kSettingKeys[field].name);
      if (it == value.end()) continue;
      auto decoded = decode_field(patch, field, *it);
      if (!decoded) return make_error(decoded.error());
    }
    return patch;
  }
  if (value.is_array()) {
    // A shorter array is fine and leaves the remaining fields unset; a longer one has values with
    // no field to go to.
    if (value.size() > kSettingCount) {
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
  for_each_patch_field([&](const SettingKey& key, auto field) {
    if (const auto& value = p.*field) out[std::string(key.name)] = setting_json(*value);
  });
  return out;
}

ordered_json flat_patch(const SettingsPatch& patch) { return settings_patch_to_json(patch); }

// A key present on one side only counts as a difference, which is how clearing a setting shows up.
// Absent on both sides is equal.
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
    // Removing a key from something that is not an object has nothing to do, so the value found
    // there stays as it is.
    if (!value) return {};
    std::string s(section), k(key);
    return make_error("\"" + s + "\" in this file is not an object, so " + s + "." + k +
                      " cannot be saved into it \u2014 fix the file by hand first");
  }
  // Stops here so that a removal does not create the section first.
  if (it == top.end() && !value) return {};
  // For a missing section operator[] inserts null, which the next line turns into an object. An
  // existing null was already handled above. The insertion may move the members, so `it` must not
  // be used from here on.
  ordered_json& object = top[std::string(section)];
  if (object.is_null()) object = ordered_json::object();
  set_or_remove_key(object, key, value);
  // A section left empty is dropped: removing "speech" from {"bubbles": {"speech": true}} removes
  // "bubbles" as well. `object` refers into `top` and is dead after this.
  if (object.empty()) json_object_swap_remove(top, section);
  return {};
}

// The flag decides whether changed top-level keys outside the look are written; the parser builds
// the layer that goes back to the cache.
const SettingsFileWriter setup_file_writer{true, parse_settings};
const SettingsFileWriter defaults_file_writer{false, apply_scope_rules};

Result<SettingsLayer> write_settings_file(const std::string& path, const SettingsLayer& layer,
                                          const SettingsPatch& patch, const ChangedKeys& changed_keys,
                                          bool writes_setup_keys, ParsedSettings (*parser)(const ordered_json&),
                                          const std::optional<std::string>& links_inside) {
  // Starts from the whole object as read, so keys this program does not know survive the save. A
  // layer without an object starts from an empty one.
  ordered_json object = layer.object.is_object() ? layer.object : ordered_json::object();
  const ordered_json flat = flat_patch(patch);
  set_or_remove_key(object, "version", ordered_json(1));
  // Top-level keys first, a setup's own two ahead of the look's, then the
  // sections, each in table order: new keys land where they always have.
  auto apply = [&](const SettingKey& key) -> Result<void> {
    // A changed key that is missing from the flat patch gives no value below, and is therefore
    // removed from the file.
    if (!key_in_set(changed_keys, key.name)) return {};
    if (key.section.empty()) {
      set_or_remove_key(object, key.file_key, flat_value(flat, key.name));
      return {};
    }
    return set_nested_key(object, key.section, key.file_key, flat_value(flat, key.name));
  };
  if (writes_setup_keys) {
    for (const SettingKey& key : kSettingKeys) {
      // The result can be dropped because a key without a section takes the branch of `apply` that
      // always succeeds. The same holds for the look's keys below.
      if (key.section.empty() && !key.in_look) (void)apply(key);
    }
  }
  for (const SettingKey& key : kSettingKeys) {
    if (key.section.empty() && key.in_look) (void)apply(key);
  }
  for (const SettingKey& key : kSettingKeys) {
    if (key.section.empty()) continue;
    auto set = apply(key);
    // Returns before any write, so a section of the wrong type leaves the file on disk untouched,
    // including the keys already set in `object`.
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

  // The layer is parsed from the object just written, without reading the file again.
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
  // Held until the function returns. Reading after taking it means another save using this lock
  // cannot come between the read and the write and have its change overwritten.
  auto lock = lock_config_file(path);

  auto read = reader(path);
  if (auto* failure = std::get_if<SettingsReadError>(&read)) {
    const bool invalid = failure->kind == SettingsReadErrorKind::InvalidJson;
    const std::string problem = (invalid ? "is not valid JSON: " : "could not be read: ") + failure->message;
    record([&](PathMap<CachedFile>& cache, PathSet& changed) {
      changed.erase(path);
      CachedFile entry;
      // Keeps the last layer that could be read next to the new problem, so a file that breaks
      // does not lose its cached settings.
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
  // Goes through both sides to catch keys that only one has. With base {"a":1,"b":2} and patch
  // {"a":1,"c":3} the changed keys are b and c: b is removed, c is written, and a keeps whatever
  // value the file holds now.
  for (const ordered_json* side : {&flat_base, &flat_new}) {
    for (auto it = side->begin(); it != side->end(); ++it) {
      if (patch_key_differs(flat_base, flat_new, it.key())) changed_keys.insert(it.key());
    }
  }

  auto written =
      write_settings_file(path, layer, patch, changed_keys, writer.writes_setup_keys, writer.parser, links_inside);
  // A failed write is not recorded: the cache entry and the changed mark stay as they were.
  if (!written) return make_error(written.error());

  record([&](PathMap<CachedFile>& cache, PathSet& changed) {
    changed.erase(path);
    // The empty problem clears an earlier one. The layer is moved out here, so `record` must run
    // the update just once.
    cache.insert_or_assign(path, CachedFile{std::move(written.value()), std::nullopt});
  });
  return {};
}

}  // namespace

Result<void> apply_patch_to_file(PathMap<CachedFile>& cache, PathSet& changed, const std::string& path,
                                 const SettingsPatch& patch, const SettingsPatch& base, std::string_view label,
                                 SettingsFileParser reader, const SettingsFileWriter& writer,
                                 const std::optional<std::string>& links_inside) {
  // Runs the update directly on the caller's cache, without locking, because the caller already
  // holds the registry lock.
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
                               // The epoch moves under the same lock as the cache entry, and also
                               // when the outcome is a read problem, as that changes the entry
                               // too.
                               ++r->files_epoch;
                               update((*r).*cache, r->changed);
                             });
}

}  // namespace pebbbblers
