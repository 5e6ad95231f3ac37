/*
 * Loads and saves the app's own JSON files: preferences with their remembered displays, and the
 * added and removed folders. Loading falls back to defaults when the text is missing or does not
 * decode, and in the second case marks the file so that the next save first copies it aside.
 * Saving copies the shared state under its lock, then encodes and writes without that lock, while
 * a lock per file keeps saves of the same file in order. Stored screens may still be plain names
 * from older files, which migrate_display_names replaces once the displays are known.
 */
#include "app/setups/prefs.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/setups/app_files.hpp"
#include "app/setups/atomic.hpp"
#include "core/file_read.hpp"
#include "core/json_object.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;

// The position of an entry in these tables is the field index that the readers below branch on, so
// reordering a table means changing its reader too.
constexpr json::Field kPrefsFields[] = {{"screen", false}, {"screens", false}, {"paranoid", false}};
constexpr json::Record kPrefsRecord{"Prefs", kPrefsFields};
constexpr json::Field kDisplayFields[] = {{"name", false}, {"token", false}, {"width"},
                                          {"height"},      {"x"},            {"y"}};
constexpr json::Record kDisplayRecord{"Display", kDisplayFields};
constexpr json::Field kAddedFields[] = {{"setups", false}, {"projects", false}, {"removed", false}};
constexpr json::Record kAddedRecord{"Added", kAddedFields};
constexpr json::Field kProjectFields[] = {{"dir"}, {"setup"}};
constexpr json::Record kProjectRecord{"AddedProject", kProjectFields};

constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

// One lock per app file, held from the copy of the records to the end of the
// write: whichever save of a file writes last copied after every change that
// came before it, so no change is lost between copy and write. Taken before
// the state's own lock, which is held only for the copy.
std::mutex& save_lock_for(const std::string& path) {
  static std::mutex table_mutex;
  static std::map<std::string, std::mutex> table;
  std::lock_guard<std::mutex> held(table_mutex);
  // Map nodes do not move when others are added, and none is erased, so the reference stays valid
  // after table_mutex is released. That mutex guards just the lookup, not the save.
  return table[path];
}

// The first byte of the next value, past white space; -1 at the end.
int next_byte(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    char c = text[from];
    // The cast keeps bytes from 0x80 up positive; where char is signed, 0xFF would otherwise look
    // like the -1 for the end.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return static_cast<unsigned char>(c);
    ++from;
  }
  return -1;
}

// Reads null as no value. Text goes through a local first, so a failed read leaves `out`
// unchanged.
Result<void> read_optional_text(json::JsonReader& r, std::optional<std::string>& out) {
  auto null = r.read_null();
  if (!null) return std::move(null).take_error();
  if (*null) {
    out.reset();
    return {};
  }
  std::string text;
  auto read = r.read_string(text);
  if (!read) return read;
  out = std::move(text);
  return {};
}

Result<void> read_display(json::JsonReader& r, Display& out) {
  return r.read_record(kDisplayRecord, [&](json::JsonReader& r, std::size_t field) -> Result<void> {
    switch (field) {
      case 0: return read_optional_text(r, out.name);
      case 1: return read_optional_text(r, out.token);
      case 2: return r.read_u32(out.width);
      case 3: return r.read_u32(out.height);
      case 4: return r.read_i32(out.x);
      default: return r.read_i32(out.y);
    }
  });
}

// A string is an older plain monitor name; an object or a list is a display.
Result<void> read_stored(std::string_view text, json::JsonReader& r, Stored& out) {
  // Looks ahead without moving the reader, which still has to read the whole value. `text` must be
  // the very text the reader runs over, because its offset is used as an index into it.
  const int c = next_byte(text, r.offset());
  if (c == '"') {
    std::string name;
    auto read = r.read_string(name);
    if (!read) return read;
    out = std::move(name);
    return {};
  }
  if (c == '{' || c == '[') {
    Display display;
    auto read = read_display(r, display);
    if (!read) return read;
    out = std::move(display);
    return {};
  }
  // Reads the value before refusing it, so broken JSON reports its own error and the message below
  // is kept for valid values of the wrong kind, such as 5 or true.
  ordered_json ignored;
  auto read = r.read_value(ignored);
  if (!read) return read;
  return r.error_here("data did not match any variant of untagged enum Stored");
}

Result<void> read_paths(json::JsonReader& r, std::vector<std::string>& out) {
  out.clear();
  // Each string is read straight into a new element, so a failure can leave an unfinished last
  // entry; the decoder then returns the error and drops the whole result.
  return r.read_seq([&](json::JsonReader& r) { return r.read_string(out.emplace_back()); });
}

Result<void> read_project(json::JsonReader& r, AddedProject& out) {
  return r.read_record(kProjectRecord, [&](json::JsonReader& r, std::size_t field) {
    return field == 0 ? r.read_string(out.dir) : r.read_string(out.setup);
  });
}

ordered_json stored_json(const Stored& s) {
  if (const auto* name = std::get_if<std::string>(&s)) return *name;
  return display_json(std::get<Display>(s));
}

Result<ordered_json> path_list_json(const std::vector<std::string>& paths) {
  ordered_json list = ordered_json::array();
  for (const std::string& p : paths) {
    // File names on POSIX systems can hold almost any bytes, but JSON text must be UTF-8. One such
    // path fails the whole list rather than being altered or left out.
    if (!utf8::is_valid(p)) return make_error(std::string(kInvalidPath));
    list.push_back(p);
  }
  return list;
}

// Files that read at start-up but did not decode: each is copied aside once,
// just before the first save would replace it.
std::mutex backup_mutex;
// The caller must hold backup_mutex, also for as long as it uses the reference.
PathSet& pending_backups() {
  static PathSet set;
  return set;
}

// Also called when a load finds no text, so a mark from an earlier load does not linger.
void note_decoded(const std::string& path) {
  std::lock_guard<std::mutex> held(backup_mutex);
  pending_backups().erase(path);
}

void note_undecodable(const std::string& path, const std::string& message) {
  const std::string backup = path + std::string(kBackupSuffix);
  log_line(path + " could not be decoded (" + message + "); using the defaults, and keeping a copy as " + backup +
           " before it is saved over");
  std::lock_guard<std::mutex> held(backup_mutex);
  pending_backups().insert(path);
}

Result<void> keep_backup_before_save(const std::string& path) {
  // Held through the copying, so of two saves only one makes the backup and the other waits until
  // it is complete.
  std::lock_guard<std::mutex> held(backup_mutex);
  auto& pending = pending_backups();
  auto it = pending.find(path);
  if (it == pending.end()) return {};
  const std::string backup = path + std::string(kBackupSuffix);
  FileReadResult read = read_file_safely(path);
  if (!read.bytes) {
    if (read.failure.not_found) {
      // The file is gone, so there is nothing left to keep and the save may go on.
      pending.erase(it);
      return {};
    }
    // The mark stays and the save fails, so the undecodable file is not replaced before a copy of
    // it exists. The same goes for a failed write of the copy below.
    return make_error("cannot keep a copy of " + path + " before saving over it: " + read.failure.message);
  }
  struct stat st{};
  // Gives the copy the permissions of the original: the mask drops the file type, so 0100644
  // becomes 0644. If stat fails, the copy is for the owner only.
  const std::uint32_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  auto written = write_file_atomically(backup, *read.bytes, PermissionPolicy::exact(mode));
  if (!written) return make_error("cannot keep a copy of " + path + " as " + backup + ": " + written.error());
  log_line("kept a copy of " + path + " as " + backup);
  pending.erase(it);
  return {};
}

// The backup has to come first, because the write replaces the content it copies.
Result<void> write_app_file(const std::string& path, const std::string& text) {
  auto backup = keep_backup_before_save(path);
  if (!backup) return backup;
  return write_file_atomically(path, text, PermissionPolicy::keep_existing());
}

}  // namespace

ordered_json display_json(const Display& d) {
  ordered_json o = ordered_json::object();
  // An unset name or token is written as null, not left out, and read_optional_text turns it back
  // into no value.
  o["name"] = d.name ? ordered_json(*d.name) : ordered_json(nullptr);
  o["token"] = d.token ? ordered_json(*d.token) : ordered_json(nullptr);
  o["width"] = d.width;
  o["height"] = d.height;
  o["x"] = d.x;
  o["y"] = d.y;
  return o;
}

SharedPrefs make_shared_prefs(Prefs prefs) { return std::make_shared<Guarded<Prefs>>("prefs", std::move(prefs)); }

Result<Display> decode_display(std::string_view text) {
  Display display;
  auto done = json::decode_text(text, [&](json::JsonReader& r) { return read_display(r, display); });
  if (!done) return make_error(done.error());
  return display;
}

// Any error drops everything read so far; a caller gets complete prefs or a message, not a
// mixture.
Result<Prefs> decode_prefs(std::string_view text) {
  Prefs prefs;
  auto done = json::decode_text(text, [&](json::JsonReader& r) {
    return r.read_record(kPrefsRecord, [&](json::JsonReader& r, std::size_t field) -> Result<void> {
      if (field == 0) {
        // Null has to be caught here, because read_stored accepts just strings, objects and lists.
        // Inside "screens" there is no such check, so a null entry there is an error.
        auto null = r.read_null();
        if (!null) return std::move(null).take_error();
        if (*null) {
          prefs.screen.reset();
          return {};
        }
        Stored stored;
        auto read = read_stored(text, r, stored);
        if (!read) return read;
        prefs.screen = std::move(stored);
        return {};
      }
      if (field == 1) {
        prefs.screens.clear();
        return r.read_map([&](json::JsonReader& r, std::string&& key) -> Result<void> {
          Stored stored;
          auto read = read_stored(text, r, stored);
          if (!read) return read;
          // If a folder appears twice, the later entry wins.
          prefs.screens.insert_or_assign(std::move(key), std::move(stored));
          return {};
        });
      }
      return r.read_bool(prefs.paranoid);
    });
  });
  if (!done) return make_error(done.error());
  return prefs;
}

Result<Added> decode_added(std::string_view text) {
  Added added;
  auto done = json::decode_text(text, [&](json::JsonReader& r) {
    return r.read_record(kAddedRecord, [&](json::JsonReader& r, std::size_t field) -> Result<void> {
      if (field == 0) return read_paths(r, added.setups);
      if (field == 2) return read_paths(r, added.removed);
      // What remains is field 1, the projects. Clearing first means the list holds only what this
      // array contains.
      added.projects.clear();
      return r.read_seq([&](json::JsonReader& r) { return read_project(r, added.projects.emplace_back()); });
    });
  });
  if (!done) return make_error(done.error());
  return added;
}

Result<std::string> encode_prefs(const Prefs& prefs) {
  ordered_json o = ordered_json::object();
  o["screen"] = prefs.screen ? stored_json(*prefs.screen) : ordered_json(nullptr);
  ordered_json screens = ordered_json::object();
  for (const auto& [folder, stored] : prefs.screens) {
    // Folders are object keys here, so they need the same UTF-8 check as paths that are values.
    if (!utf8::is_valid(folder)) return make_error(std::string(kInvalidPath));
    screens[folder] = stored_json(stored);
  }
  o["screens"] = std::move(screens);
  o["paranoid"] = prefs.paranoid;
  return write_json_pretty(o);
}

Result<std::string> encode_added(const Added& added) {
  ordered_json o = ordered_json::object();
  auto setups = path_list_json(added.setups);
  if (!setups) return std::move(setups).take_error();
  ordered_json projects = ordered_json::array();
  for (const AddedProject& p : added.projects) {
    if (!utf8::is_valid(p.dir) || !utf8::is_valid(p.setup)) return make_error(std::string(kInvalidPath));
    ordered_json item = ordered_json::object();
    item["dir"] = p.dir;
    item["setup"] = p.setup;
    projects.push_back(std::move(item));
  }
  auto removed = path_list_json(added.removed);
  if (!removed) return std::move(removed).take_error();
  o["setups"] = std::move(*setups);
  o["projects"] = std::move(projects);
  o["removed"] = std::move(*removed);
  return write_json_pretty(o);
}

Result<void> save_prefs(const std::string& path, const Prefs& prefs) {
  // A refusal by the guard ends the save before encoding and before write_app_file is reached.
  auto guard = guard_unreadable_write(path);
  if (!guard) return guard;
  auto text = encode_prefs(prefs);
  if (!text) return std::move(text).take_error();
  // The writer creates the missing folders above the file itself.
  return write_app_file(path, *text);
}

Result<void> save_added(Guarded<Registry>& registry) { return save_added_to(app_config_file("added.json"), registry); }

Result<void> save_prefs_from(const std::string& path, Guarded<Prefs>& prefs) {
  std::lock_guard<std::mutex> saving(save_lock_for(path));
  // The prefs lock ends with this statement, so other users of the prefs do not wait for the disk.
  Prefs copy = *prefs.lock();
  return save_prefs(path, copy);
}

Result<void> save_added_to(const std::optional<std::string>& path, Guarded<Registry>& registry) {
  // No path means there is nowhere to save, which counts as success; the lists then live in memory
  // only.
  if (!path) return {};
  std::lock_guard<std::mutex> saving(save_lock_for(*path));
  Added added;
  {
    auto r = registry.lock();
    // All three lists are copied under one lock, so a folder being moved between added and removed
    // is not saved in both or neither.
    added.setups = r->added_setups;
    added.projects = r->added_projects;
    added.removed = r->removed;
  }
  // The lambda gathers every way the save can fail, so the prefix below is added in one place.
  auto saved = [&]() -> Result<void> {
    auto guard = guard_unreadable_write(*path);
    if (!guard) return guard;
    auto text = encode_added(added);
    if (!text) return std::move(text).take_error();
    return write_app_file(*path, *text);
  }();
  if (!saved) return make_error("cannot remember the folder: " + saved.error());
  return {};
}

// Does not fail: missing or undecodable text gives default prefs. Only undecodable text marks the
// file for a backup, since only then is there content that a save would destroy.
Prefs load_prefs(const std::string& path) {
  auto text = read_guarded(path);
  if (!text) {
    note_decoded(path);
    return {};
  }
  auto prefs = decode_prefs(*text);
  if (!prefs) {
    note_undecodable(path, prefs.error());
    return {};
  }
  note_decoded(path);
  return std::move(*prefs);
}

// Follows the same rules as load_prefs, with empty lists as the default.
Added load_added(const std::string& path) {
  auto text = read_guarded(path);
  if (!text) {
    note_decoded(path);
    return {};
  }
  auto added = decode_added(*text);
  if (!added) {
    note_undecodable(path, added.error());
    return {};
  }
  note_decoded(path);
  return std::move(*added);
}

// Replaces the three lists instead of merging into them. It takes no lock, so a shared registry
// must already be locked by the caller.
void apply_added(Registry& registry, Added added) {
  registry.added_setups = std::move(added.setups);
  registry.added_projects = std::move(added.projects);
  registry.removed = std::move(added.removed);
}

// Matches the name against each display's token, not its name field, and wants exactly one match.
// With tokens A, B, A, looking for B gives the second display, while A is ambiguous and gives
// nothing. Displays without a token are skipped.
std::optional<Display> unique_screen_by_name(const std::vector<Display>& displays, std::string_view name) {
  const Display* found = nullptr;
  for (const Display& d : displays) {
    if (!d.token || *d.token != name) continue;
    if (found != nullptr) return std::nullopt;
    found = &d;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

// Swaps old plain names for full displays and returns whether anything changed; saving is left to
// the caller. Names without a unique match stay as they are, so a later call with other displays
// can still resolve them.
bool migrate_display_names(Prefs& prefs, const std::vector<Display>& displays) {
  bool replaced = false;
  auto migrate = [&](Stored& stored) {
    const auto* name = std::get_if<std::string>(&stored);
    if (name == nullptr) return;
    if (auto display = unique_screen_by_name(displays, *name)) {
      // Destroys the string that `name` points to, so `name` must not be used after this.
      stored = std::move(*display);
      replaced = true;
    }
  };
  if (prefs.screen) migrate(*prefs.screen);
  for (auto& [folder, stored] : prefs.screens) migrate(stored);
  return replaced;
}

}  // namespace pebbbblers
