/*
 * Maps command names to handlers, with the windows that may call each one and the kind of thread
 * it runs on. A handler decodes whatever JSON arguments it needs and returns either an error or a
 * body; the body then produces the answer when it is called. Decoded values are moved or copied
 * into the body, so it does not depend on the call that made it. Some handlers do their work
 * straight away and return a body that only hands over the finished answer. Other code reaches the
 * rows through command_table, which the window grants are built from, and find_command.
 */
#include "app/commands/table.hpp"

#include <cstdio>
#include <limits>

#include "app/intake/answers.hpp"
#include "app/bench_flag.hpp"
#include "app/install/connect.hpp"
#include "app/overlay/broadcaster.hpp"
#include "app/overlay/display_commands.hpp"
#include "app/overlay/page_commands.hpp"
#include "app/overlay/states.hpp"
#include "app/setups/app_files.hpp"
#include "app/setups/commands.hpp"
#include "app/setups/entries.hpp"
#include "app/setups/folder_commands.hpp"
#include "core/bubbles.hpp"
#include "core/json_reader.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
using Answer = Result<CommandAnswer>;
using Body = Result<CommandBody>;

Result<double> decode_number_arg(const ordered_json& args, std::string_view key, std::string_view command) {
  const ordered_json* v = find_arg(args, key);
  if (v == nullptr) return missing_arg(key, command);
  double out = 0;
  // A missing key and a value of the wrong type give different errors; both are built from the key
  // and the command.
  if (auto read = json::ValueReader(*v).read_f64(out); !read) {
    return make_error(invalid_args_message(key, command, read.error()));
  }
  return out;
}

Result<std::vector<Rect>> decode_rects_arg(const ordered_json& args, std::string_view key, std::string_view command) {
  const ordered_json* v = find_arg(args, key);
  if (v == nullptr) return missing_arg(key, command);
  auto rects = decode_rects(*v);
  if (!rects) return make_error(invalid_args_message(key, command, rects.error()));
  return rects;
}

Result<std::uint64_t> decode_ask_id_arg(const ordered_json& args, std::string_view command) {
  const ordered_json* id = find_arg(args, "askId");
  if (id == nullptr) return missing_arg("askId", command);
  std::uint64_t out = 0;
  if (auto read = json::ValueReader(*id).read_u64(out); !read) {
    return make_error(invalid_args_message("askId", command, read.error()));
  }
  return out;
}

Answer value(ordered_json v) { return CommandAnswer(std::move(v)); }

// For commands with nothing to return: JSON null means success, and a failure passes on its text.
Answer null_answer(const Result<void>& done) {
  if (!done) return make_error(done.error());
  return value(nullptr);
}

// For commands whose result is itself the answer: the value is moved into JSON, and an error keeps
// its text.
template <class T>
Answer value_answer(Result<T> done) {
  if (!done) return make_error(done.error());
  return value(ordered_json(std::move(*done)));
}

// A JSON text the body already wrote, handed on as it is.
Answer text_answer(Result<std::string> text) {
  if (!text) return make_error(text.error());
  return CommandAnswer::json_text(std::move(*text));
}

// A body that answers what is already known.
Body answered(Answer answer) {
  // The answer is fixed before the body exists; the body returns a copy, so calling it again gives
  // the same answer.
  return CommandBody([answer = std::move(answer)] { return answer; });
}

// --- shared by every window

Body on_get_snapshot(const DispatcherDeps& d, const CommandCall& call) {
  // Captures the dependencies by reference, so they must outlive the body, while the label is
  // copied because the call may be gone by then. The label lets the snapshot be made for the
  // asking window.
  return CommandBody([&d, label = call.label] {
    AppState& app = *d.app;
    std::vector<SessionView> entries = session_entries(app.sessions, app.registry);
    return text_answer(snapshot_for_window(*d.shell, d.overlays, &app.prefs, &app.registry, label, entries));
  });
}

Body on_click_pebbler(const DispatcherDeps& d, const CommandCall& call) {
  auto id = decode_text_arg(call.args, "sessionId", call.command);
  // Decoding errors leave here, before any body exists, so a malformed call changes nothing.
  // take_error carries the error over into the handler's own result type.
  if (!id) return std::move(id).take_error();
  return CommandBody([app = d.app, id = std::move(*id)] {
    std::optional<EntriesInput> changed;
    {
      auto sessions = app->sessions.lock();
      // Only the input for the entries is gathered under the lock; building and broadcasting them
      // wait until it is released. If hushing reports no change, this stays empty and no snapshot
      // is broadcast. The answer is null either way.
      if (hush_done_session(*sessions, id)) changed = entries_input(*sessions);
    }
    if (changed) app->broadcaster().broadcast_snapshot(build_session_entries(std::move(*changed), app->registry));
    return value(nullptr);
  });
}

Body on_dismiss(const DispatcherDeps& d, const CommandCall& call) {
  auto id = decode_text_arg(call.args, "sessionId", call.command);
  if (!id) return std::move(id).take_error();
  return CommandBody([app = d.app, id = std::move(*id)] { return value(dismiss(*app, id)); });
}

// --- the overlays

Body on_answer_ask(const DispatcherDeps& d, const CommandCall& call) {
  // askId is decoded before reply, so a call lacking both is told about askId.
  auto id = decode_ask_id_arg(call.args, call.command);
  if (!id) return std::move(id).take_error();
  const ordered_json* reply_arg = find_arg(call.args, "reply");
  if (reply_arg == nullptr) return missing_arg("reply", call.command);
  auto reply = decode_reply_value(*reply_arg);
  if (!reply) return make_error(invalid_args_message("reply", call.command, reply.error()));
  return CommandBody([app = d.app, id = *id, reply = std::move(*reply)] { return value(answer_ask(*app, id, reply)); });
}

Body on_set_hit_boxes(const DispatcherDeps& d, const CommandCall& call) {
  auto rects = decode_rects_arg(call.args, "rects", call.command);
  if (!rects) return std::move(rects).take_error();
  // Done at once in the handler, so the boxes are handed over before the body is called. They go
  // with the caller's own label, which does not come from the arguments, so a page cannot name
  // another window.
  set_hit_boxes(d.overlays, call.label, std::move(*rects));
  return answered(value(nullptr));
}

Body on_set_shelf_extent(const DispatcherDeps& d, const CommandCall& call) {
  auto height = decode_number_arg(call.args, "height", call.command);
  if (!height) return std::move(height).take_error();
  set_shelf_extent(*d.shell, d.overlays, call.label, *height);
  return answered(value(nullptr));
}

Body on_shelf_room(const DispatcherDeps& d, const CommandCall& call) {
  std::optional<double> room = shelf_room(*d.shell, d.overlays, call.label);
  // No room to report becomes JSON null, which the page can tell from a room of 0.
  return answered(value(room ? ordered_json(*room) : ordered_json(nullptr)));
}

Body on_hold_below_menus(const DispatcherDeps& d, const CommandCall& call) {
  auto below = decode_bool_arg(call.args, "below", call.command);
  if (!below) return std::move(below).take_error();
  hold_below_menus(*d.shell, call.label, *below);
  return answered(value(nullptr));
}

Body on_bench_enabled(const DispatcherDeps&, const CommandCall&) { return answered(value(bench_flag())); }

Body on_bench_report(const DispatcherDeps&, const CommandCall& call) {
  auto line = decode_text_arg(call.args, "line", call.command);
  if (!line) return std::move(line).take_error();
  // The line break is added once here, so that text and break go out in a single write.
  return CommandBody([line = *line + "\n"] {
    // The flag is read when the body runs; with it off the line is dropped and the page still gets
    // null. Flushing hands the line on at once, even when stdout is a pipe and would be buffered.
    if (bench_flag()) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    return value(nullptr);
  });
}

// --- the settings window

Body on_list_settings(const DispatcherDeps& d, const CommandCall&) {
  return CommandBody([&d] {
    return text_answer(list_settings(d.app->registry, d.app->prefs, d.settings_sources));
  });
}

// The three saves: configDir/projectDir (none for the defaults), patch, base.
template <Result<void> (*save)(AppState&, const std::string&, const SettingsPatch&, const SettingsPatch&)>
Body save_layer(const DispatcherDeps& d, const CommandCall& call, std::string_view folder_key) {
  // The save function is a template argument, so setups and projects share one decoding path and
  // differ only in the key that holds their folder. The folder is checked before the patches.
  auto dir = decode_text_arg(call.args, folder_key, call.command);
  if (!dir) return std::move(dir).take_error();
  auto patches = decode_patch_args(call.args, call.command);
  if (!patches) return std::move(patches).take_error();
  return CommandBody([app = d.app, dir = std::move(*dir), patches = std::move(*patches)] {
    return null_answer(save(*app, dir, patches.patch, patches.base));
  });
}

Body on_save_setup(const DispatcherDeps& d, const CommandCall& call) {
  return save_layer<save_setup>(d, call, "configDir");
}
Body on_save_project(const DispatcherDeps& d, const CommandCall& call) {
  return save_layer<save_project>(d, call, "projectDir");
}

Body on_save_defaults(const DispatcherDeps& d, const CommandCall& call) {
  // The defaults belong to no folder, so this cannot go through save_layer.
  auto patches = decode_patch_args(call.args, call.command);
  if (!patches) return std::move(patches).take_error();
  return CommandBody([app = d.app, patches = std::move(*patches)] {
    return null_answer(save_defaults(*app, patches.patch, patches.base));
  });
}

Body on_add_folder(const DispatcherDeps& d, const CommandCall& call) {
  auto path = decode_text_arg(call.args, "path", call.command);
  if (!path) return std::move(path).take_error();
  return CommandBody([app = d.app, path = std::move(*path)] { return value_answer(add_folder(*app, path)); });
}

Body on_remove_setup(const DispatcherDeps& d, const CommandCall& call) {
  auto dir = decode_text_arg(call.args, "configDir", call.command);
  if (!dir) return std::move(dir).take_error();
  return CommandBody([app = d.app, dir = std::move(*dir)] { return null_answer(remove_setup(*app, dir)); });
}

Body on_add_project(const DispatcherDeps& d, const CommandCall& call) {
  auto cwd = decode_text_arg(call.args, "cwd", call.command);
  if (!cwd) return std::move(cwd).take_error();
  auto dir = decode_text_arg(call.args, "configDir", call.command);
  if (!dir) return std::move(dir).take_error();
  return CommandBody([app = d.app, cwd = std::move(*cwd), dir = std::move(*dir)] {
    // Both arguments are strings, so swapping cwd and dir would still compile.
    return null_answer(add_project(*app, cwd, dir));
  });
}

Body on_set_paranoid(const DispatcherDeps& d, const CommandCall& call) {
  auto enabled = decode_bool_arg(call.args, "enabled", call.command);
  if (!enabled) return std::move(enabled).take_error();
  return CommandBody([app = d.app, on = *enabled] { return null_answer(set_paranoid(*app, on)); });
}

// set_screen: display, cleared. set_screen_for: path first.
Body set_screen_command(const DispatcherDeps& d, const CommandCall& call, bool for_path) {
  std::optional<std::string> path;
  // path is set exactly when for_path is, and the body later chooses its function by that. Since
  // path, display and cleared are decoded in this order, the first bad one is the one reported.
  if (for_path) {
    auto p = decode_text_arg(call.args, "path", call.command);
    if (!p) return std::move(p).take_error();
    path = std::move(*p);
  }
  auto display = parse_display_arg(call.args);
  if (!display) return make_error(invalid_args_message("display", call.command, display.error()));
  auto cleared = decode_bool_arg(call.args, "cleared", call.command);
  if (!cleared) return std::move(cleared).take_error();
  return CommandBody([app = d.app, path = std::move(path), cleared = *cleared, display = std::move(*display)] {
    // The context and the prefs.json path are made when the body runs and live only for that one
    // call.
    DisplayContext ctx{*app, app_config_file("prefs.json")};
    return null_answer(path ? set_screen_for(ctx, *path, cleared, display)
                            : set_screen(ctx, cleared, display));
  });
}

Body on_set_screen(const DispatcherDeps& d, const CommandCall& call) { return set_screen_command(d, call, false); }
Body on_set_screen_for(const DispatcherDeps& d, const CommandCall& call) { return set_screen_command(d, call, true); }

Body on_connect_setup(const DispatcherDeps& d, const CommandCall& call) {
  auto dir = decode_text_arg(call.args, "configDir", call.command);
  if (!dir) return std::move(dir).take_error();
  return CommandBody([app = d.app, dir = std::move(*dir)] { return value_answer(connect_setup(app->registry, dir)); });
}

Body on_disconnect_setup(const DispatcherDeps& d, const CommandCall& call) {
  auto dir = decode_text_arg(call.args, "configDir", call.command);
  if (!dir) return std::move(dir).take_error();
  return CommandBody([app = d.app, dir = std::move(*dir)] { return value_answer(disconnect_setup(app->registry, dir)); });
}

Body on_connect_speech(const DispatcherDeps& d, const CommandCall& call) {
  auto dir = decode_text_arg(call.args, "configDir", call.command);
  if (!dir) return std::move(dir).take_error();
  auto wanted = decode_bool_arg(call.args, "wanted", call.command);
  if (!wanted) return std::move(wanted).take_error();
  // Runs `claude` for up to 20 s.
  return CommandBody([app = d.app, dir = std::move(*dir), wanted = *wanted]() -> Answer {
    // Anything thrown as a std::exception becomes an ordinary error answer instead of escaping
    // into the thread the body runs on.
    try {
      return value_answer(connect_speech(*app, dir, wanted));
    } catch (const std::exception& e) {
      return make_error(std::string("the speech connect task did not finish: ") + e.what());
    }
  });
}

Body on_set_autostart(const DispatcherDeps& d, const CommandCall& call) {
  auto enabled = decode_bool_arg(call.args, "enabled", call.command);
  if (!enabled) return std::move(enabled).take_error();
  // The return type is spelled out because the branches return different types: make_error's and
  // Answer.
  return CommandBody([&d, on = *enabled]() -> Answer {
    Result<void> changed = on ? d.autostart->enable() : d.autostart->disable();
    if (!changed) return make_error(changed.error());
    // The answer is read back from the entry, not taken from the request, so the page and the tray
    // are told what is really in place.
    bool now = d.autostart->is_enabled();
    // The tray is drawn by the main thread.
    (void)d.shell->post([&d, now] {
      // This may run after the body has returned: the new state is captured by value, and d must
      // still be alive then. A missing tray is skipped, and failures to post or to set the mark do
      // not alter the answer.
      if (TrayMarks* marks = d.tray ? d.tray() : nullptr) (void)marks->set_checked(kTrayLaunch, now);
    });
    return value(now);
  });
}

Body on_open_disk_access_settings(const DispatcherDeps&, const CommandCall&) {
  // There is no such settings page on Linux, and nothing is opened for it.
  return answered(make_error("this desktop has no disk access settings to open"));
}

Body on_open_debug_panel(const DispatcherDeps&, const CommandCall&) { return answered(value(nullptr)); }

// --- the debug window

Body on_simulate(const DispatcherDeps&, const CommandCall& call) {
  auto dir = decode_text_arg(call.args, "configDir", call.command);
  if (!dir) return std::move(dir).take_error();
  // Both keys are checked, so a call without one gets an error rather than false.
  if (find_arg(call.args, "event") == nullptr) return missing_arg("event", call.command);
  return answered(value(false));
}

// `reading`: every field required.
Result<void> check_sim_reading(const ordered_json& args, std::string_view command) {
  const ordered_json* v = find_arg(args, "reading");
  if (v == nullptr) return missing_arg("reading", command);
  // The position in this list is the field number passed to the reader below: 0 is model, 1
  // contextTokens, 2 and 3 the line counts. Reordering it means changing those checks too.
  static constexpr json::Field kFields[] = {{"model"}, {"contextTokens"}, {"linesAdded"}, {"linesRemoved"}};
  static constexpr json::Record kRecord{"SimReading", kFields};
  // Both are scratch space: the values are checked and then dropped.
  std::string model;
  std::uint64_t number = 0;
  auto read = json::ValueReader(*v).read_record(kRecord, [&](json::ValueReader& r, std::size_t field) -> Result<void> {
    if (field == 0) return r.read_string(model);
    if (auto n = r.read_u64(number); !n) return n;
    // The two line counts must fit 32 bits: 4294967295 passes, 4294967296 is refused.
    // contextTokens may use the full 64 bits.
    if (field >= 2 && number > std::numeric_limits<std::uint32_t>::max()) {
      return make_error("invalid value: integer `" + std::to_string(number) + "`, expected u32");
    }
    return {};
  });
  if (!read) return make_error(invalid_args_message("reading", command, read.error()));
  return {};
}

Body on_simulate_reading(const DispatcherDeps&, const CommandCall& call) {
  auto id = decode_text_arg(call.args, "sessionId", call.command);
  if (!id) return std::move(id).take_error();
  if (auto checked = check_sim_reading(call.args, call.command); !checked) return make_error(checked.error());
  return answered(value(false));
}

// These patterns become the grants in the configuration and are matched against window labels
// there. Adding a pattern to a list opens every command whose row uses that list.
constexpr std::string_view kAll[] = {"main", "overlay-*", "settings"};
constexpr std::string_view kMainOverlay[] = {"main", "overlay-*"};
constexpr std::string_view kMain[] = {"main"};
constexpr std::string_view kOverlay[] = {"overlay-*"};
constexpr std::string_view kSettings[] = {"settings"};

// Short names for the table; connect_speech alone names OwnThread instead, since it can run for
// many seconds.
constexpr RunsOn kOnMain = RunsOn::Main;
constexpr RunsOn kOnWorker = RunsOn::Worker;

// The snapshot is answered on the main thread, where it cannot overtake a
// newer broadcast to the same page.
constexpr CommandSpec kCommands[] = {
    {"get_snapshot", kAll, kOnMain, on_get_snapshot},
    {"click_pebbler", kMainOverlay, kOnWorker, on_click_pebbler},
    {"dismiss", kMainOverlay, kOnWorker, on_dismiss},
    {"simulate", kMain, kOnMain, on_simulate},
    {"simulate_reading", kMain, kOnMain, on_simulate_reading},
    {"answer_ask", kOverlay, kOnWorker, on_answer_ask},
    {"bench_enabled", kOverlay, kOnMain, on_bench_enabled},
    {"bench_report", kOverlay, kOnWorker, on_bench_report},
    {"hold_below_menus", kOverlay, kOnMain, on_hold_below_menus},
    {"set_hit_boxes", kOverlay, kOnMain, on_set_hit_boxes},
    {"set_shelf_extent", kOverlay, kOnMain, on_set_shelf_extent},
    {"shelf_room", kOverlay, kOnMain, on_shelf_room},
    {"list_settings", kSettings, kOnWorker, on_list_settings},
    {"save_setup", kSettings, kOnWorker, on_save_setup},
    {"save_project", kSettings, kOnWorker, on_save_project},
    {"save_defaults", kSettings, kOnWorker, on_save_defaults},
    {"add_folder", kSettings, kOnWorker, on_add_folder},
    {"add_project", kSettings, kOnWorker, on_add_project},
    {"remove_setup", kSettings, kOnWorker, on_remove_setup},
    {"connect_setup", kSettings, kOnWorker, on_connect_setup},
    {"disconnect_setup", kSettings, kOnWorker, on_disconnect_setup},
    {"connect_speech", kSettings, RunsOn::OwnThread, on_connect_speech},
    {"set_screen", kSettings, kOnWorker, on_set_screen},
    {"set_screen_for", kSettings, kOnWorker, on_set_screen_for},
    {"set_paranoid", kSettings, kOnWorker, on_set_paranoid},
    {"set_autostart", kSettings, kOnWorker, on_set_autostart},
    {"open_disk_access_settings", kSettings, kOnMain, on_open_disk_access_settings},
    {"open_debug_panel", kSettings, kOnMain, on_open_debug_panel},
};

}  // namespace

// A view of a constant table that lives as long as the program, so callers may keep it.
std::span<const CommandSpec> command_table() { return kCommands; }

// Compares names exactly, row by row, and gives null for an unknown one, so check before use. Rows
// need distinct names, because the first match wins.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace pebbbblers
