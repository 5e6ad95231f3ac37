#pragma once
// Settings patches in their flat JSON form, and the writer that saves a
// changed layer into its nested settings file touching only the keys that
// changed.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/setups/files.hpp"
#include "app/setups/registry.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace pebbbblers {

// Decodes the flat JSON form: an object with the patch's camelCase keys (null
// or absent = unset, unknown keys skipped), or an array of the sixteen values
// in field order. Values are not range-checked here.
Result<SettingsPatch> parse_settings_patch(const nlohmann::ordered_json& value);

// The flat JSON form, keys in field order, unset fields left out.
nlohmann::ordered_json settings_patch_to_json(const SettingsPatch& patch);
nlohmann::ordered_json flat_patch(const SettingsPatch& patch);

bool patch_key_differs(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b, std::string_view key);

using ChangedKeys = std::set<std::string, std::less<>>;
bool key_in_set(const ChangedKeys& keys, std::string_view key);

// With a value: replaced in place, or appended. Without: swap-removed.
void set_or_remove_key(nlohmann::ordered_json& object, std::string_view key,
                       const std::optional<nlohmann::ordered_json>& value);

// Sets or removes `section`.`key` in the file's top-level object. Fails only
// when a value must go into a section that is not an object.
Result<void> set_nested_key(nlohmann::ordered_json& top, std::string_view section, std::string_view key,
                            const std::optional<nlohmann::ordered_json>& value);

struct SettingsFileWriter {
  bool writes_setup_keys;  // "profile" and "projectOverrides"
  ParsedSettings (*parser)(const nlohmann::ordered_json&);
};
// "pebblers.json" of a setup and ".pebblers.json" of a project.
extern const SettingsFileWriter setup_file_writer;
// "defaults.json".
extern const SettingsFileWriter defaults_file_writer;

// Writes the layer with the changed keys taken from `patch`, and gives the
// layer read back from what was written. With `links_inside`, a link at
// `path` is followed only to a file inside that folder.
Result<SettingsLayer> write_settings_file(const std::string& path, const SettingsLayer& layer,
                                          const SettingsPatch& patch, const ChangedKeys& changed_keys,
                                          bool writes_setup_keys,
                                          ParsedSettings (*parser)(const nlohmann::ordered_json&),
                                          const std::optional<std::string>& links_inside = std::nullopt);

// Saves `patch` into the file at `path` where it differs from `base`, under
// the file's edit lock, and replaces the file's cache entry with what was
// written. The caller holds the registry lock. `label` names the file in
// messages; `links_inside` as for write_settings_file.
Result<void> apply_patch_to_file(PathMap<CachedFile>& cache, PathSet& changed, const std::string& path,
                                 const SettingsPatch& patch, const SettingsPatch& base, std::string_view label,
                                 SettingsFileParser reader, const SettingsFileWriter& writer,
                                 const std::optional<std::string>& links_inside = std::nullopt);

// The same for a file kept in one of the registry's caches: the file is read
// and written under its edit lock alone, and the registry lock is taken
// afterwards only to record the outcome in `cache` (edit lock before
// registry).
Result<void> save_patch_to_file(Guarded<Registry>& registry, PathMap<CachedFile> Registry::*cache,
                                const std::string& path, const SettingsPatch& patch, const SettingsPatch& base,
                                std::string_view label, SettingsFileParser reader, const SettingsFileWriter& writer,
                                const std::optional<std::string>& links_inside = std::nullopt);

}  // namespace pebbbblers
