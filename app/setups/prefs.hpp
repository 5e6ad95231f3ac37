#pragma once
// The app's own files: prefs.json (display choices and paranoid mode) and
// added.json (setup folders the user added or removed, projects the user
// added). Read once at start-up; from then on the records in memory are the
// truth and every change writes the whole file again from them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "app/setups/registry.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"

namespace pebbbblers {

// One display choice, made from a connected monitor.
struct Display {
  std::optional<std::string> name;   // none for no name or a generic "Monitor #N"
  std::optional<std::string> token;  // the name exactly as reported
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const Display&) const = default;
};

// A saved display entry: a display, or the plain monitor name older files hold.
using Stored = std::variant<Display, std::string>;

struct Prefs {
  std::optional<Stored> screen;  // the general display
  PathMap<Stored> screens;       // a display per folder, by path components
  bool paranoid = false;

  bool operator==(const Prefs&) const = default;
};

// A display as prefs.json and the settings page write it: "name", "token",
// "width", "height", "x", "y".
nlohmann::ordered_json display_json(const Display& display);

// Shared by reference count behind one mutex ("prefs lock").
using SharedPrefs = std::shared_ptr<Guarded<Prefs>>;
SharedPrefs make_shared_prefs(Prefs prefs = {});

// The contents of added.json; in memory these are the Registry's lists.
struct Added {
  std::vector<std::string> setups;
  std::vector<AddedProject> projects;
  std::vector<std::string> removed;

  bool operator==(const Added&) const = default;
};

// Strict decoding: the object or the list form of each record, unknown keys
// skipped, a known key given twice fails, nothing but white space after the
// value. A failure fails the whole text.
Result<Prefs> decode_prefs(std::string_view text);
Result<Added> decode_added(std::string_view text);
// One display record alone, as a page passes one back.
Result<Display> decode_display(std::string_view text);

// The files' texts as written: pretty JSON ending in one line feed. A path
// that is not UTF-8 fails with "path contains invalid UTF-8 characters".
Result<std::string> encode_prefs(const Prefs& prefs);
Result<std::string> encode_added(const Added& added);

// The caller holds the prefs lock or owns the record. The failure is bare:
// each caller words its own message around it.
Result<void> save_prefs(const std::string& path, const Prefs& prefs);

// Copies the prefs under their lock and writes the copy without it; the
// file's save lock spans both, so saves of one file never cross.
Result<void> save_prefs_from(const std::string& path, Guarded<Prefs>& prefs);

// Writes added.json from the Registry's lists (taking the registry lock only
// to copy them, under the file's save lock as above). Without a configuration base it writes nothing and succeeds.
// Fails with "cannot remember the folder: {}".
Result<void> save_added(Guarded<Registry>& registry);
Result<void> save_added_to(const std::optional<std::string>& path, Guarded<Registry>& registry);

// Start-up reading. A missing or unreadable file gives the defaults (an
// unreadable one is guarded against saves for the run). A file that reads but
// does not decode gives the defaults too, is logged, and is copied once to
// "{file}.pebblers-backup" before the first save replaces it.
Prefs load_prefs(const std::string& path);
Added load_added(const std::string& path);

// Puts a loaded Added into the Registry's lists.
void apply_added(Registry& registry, Added added);

// The suffix of the copy kept of an app file that did not decode.
inline constexpr std::string_view kBackupSuffix = ".pebblers-backup";

// The one display whose token is `name`, byte for byte; none when no display
// or more than one carries it.
std::optional<Display> unique_screen_by_name(const std::vector<Display>& displays, std::string_view name);

// Turns plain monitor names (in `screen` and every value of `screens`) into
// the display that unique_screen_by_name finds for them. True when at least
// one entry was replaced, so the caller saves.
bool migrate_display_names(Prefs& prefs, const std::vector<Display>& displays);

}  // namespace pebbbblers
