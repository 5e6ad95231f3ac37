// The command dispatcher: every command's argument errors, unknown names,
// and the small bodies it holds itself.
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "fake_shell.hpp"
#include "setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;

// Reduces a dispatcher answer to what the tests compare: an error passes through with its text
// unchanged, a success gives only the JSON value it holds.
Result<ordered_json> plain(Result<CommandAnswer> a) {
  if (!a) return make_error(a.error());
  return a->value();
}

// Each test gets its own dispatcher over a fake shell, with the autostart folder inside a
// temporary folder. The dispatcher is given a bare pointer to `shell`, so `dispatcher` stays the
// last member: members are destroyed in reverse order, and it must go before the shell does. `app`
// and `autostart` are shared with it, which lets a test look at the state a command left behind.
struct Dispatch : testing::Test {
  setups_test::TempFolder tmp;
  FakeShell shell;
  SharedAppState app = make_app_state();
  std::shared_ptr<Autostart> autostart = std::make_shared<Autostart>(tmp / "autostart", "/usr/bin/pebbbblers");
  std::unique_ptr<AppDispatcher> dispatcher;

  Dispatch() {
    DispatcherDeps deps;
    deps.app = app;
    deps.shell = &shell;
    deps.overlays = make_overlay_states();
    deps.autostart = autostart;
    dispatcher = std::make_unique<AppDispatcher>(std::move(deps));
  }

  // For commands that answer before dispatch() returns. The callback writes to a local variable by
  // reference, so a command that answers later from another thread must not go through here; the
  // connect_speech test uses a promise instead. If no answer came, the test is marked failed and
  // an "unanswered" error is returned, so callers never read an empty optional.
  Result<ordered_json> call(const std::string& command, ordered_json args = ordered_json::object(),
                            const std::string& label = "settings") {
    std::optional<Result<ordered_json>> answer;
    dispatcher->dispatch(CommandCall{label, command, std::move(args)},
                         [&](Result<CommandAnswer> a) { answer = plain(std::move(a)); });
    EXPECT_TRUE(answer.has_value()) << command << " was not answered";
    return answer ? std::move(*answer) : Result<ordered_json>(make_error("unanswered"));
  }
};

// Builds the full text expected for an absent key. For example, missing("askId", "answer_ask")
// gives "invalid args `askId` for command `answer_ask`: command answer_ask missing required key
// askId".
std::string missing(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key;
}

// The error texts are compared whole, so a change in wording, quoting or the named type fails
// here.
TEST_F(Dispatch, ArgumentErrorsOfEveryCommand) {
  struct Case {
    const char* command;
    ordered_json args;
    std::string error;
  };
  // Commands with two required keys have a row for each, which also fixes the order of the checks:
  // connect_speech with no arguments complains about `configDir`, and only once that is given
  // about `wanted`. The askId rows show that a fraction is a wrong type while a negative integer
  // is a wrong value.
  const Case cases[] = {
      {"click_pebbler", {}, missing("sessionId", "click_pebbler")},
      {"dismiss", {}, missing("sessionId", "dismiss")},
      {"answer_ask", {}, missing("askId", "answer_ask")},
      {"answer_ask", {{"askId", 1.5}, {"reply", {{"decision", "deny"}}}},
       "invalid args `askId` for command `answer_ask`: invalid type: floating point `1.5`, expected u64"},
      {"answer_ask", {{"askId", -1}, {"reply", {{"decision", "deny"}}}},
       "invalid args `askId` for command `answer_ask`: invalid value: integer `-1`, expected u64"},
      {"set_hit_boxes", {}, missing("rects", "set_hit_boxes")},
      {"set_shelf_extent", {}, missing("height", "set_shelf_extent")},
      {"set_shelf_extent", {{"height", "tall"}},
       "invalid args `height` for command `set_shelf_extent`: invalid type: string \"tall\", expected f64"},
      {"hold_below_menus", {}, missing("below", "hold_below_menus")},
      {"bench_report", {}, missing("line", "bench_report")},
      {"save_setup", {}, missing("configDir", "save_setup")},
      {"save_project", {}, missing("projectDir", "save_project")},
      {"save_defaults", {}, missing("patch", "save_defaults")},
      {"add_folder", {}, missing("path", "add_folder")},
      {"remove_setup", {}, missing("configDir", "remove_setup")},
      {"add_project", {}, missing("cwd", "add_project")},
      {"set_paranoid", {}, missing("enabled", "set_paranoid")},
      {"set_screen", {}, missing("cleared", "set_screen")},
      {"set_screen_for", {}, missing("path", "set_screen_for")},
      {"connect_setup", {}, missing("configDir", "connect_setup")},
      {"disconnect_setup", {}, missing("configDir", "disconnect_setup")},
      {"connect_speech", {}, missing("configDir", "connect_speech")},
      {"connect_speech", {{"configDir", "/x"}}, missing("wanted", "connect_speech")},
      {"set_autostart", {}, missing("enabled", "set_autostart")},
      {"simulate", {}, missing("configDir", "simulate")},
      {"simulate", {{"configDir", "/x"}}, missing("event", "simulate")},
      {"simulate_reading", {{"reading", ordered_json::object()}}, missing("sessionId", "simulate_reading")},
      {"simulate_reading", {{"sessionId", "s"}}, missing("reading", "simulate_reading")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    // An empty `{}` in the table makes a JSON null, not an object. It is swapped for an empty
    // object here so that the command sees arguments with a key absent.
    Result<ordered_json> answer = call(c.command, c.args.is_null() ? ordered_json::object() : c.args);
    // The message is built only when the assertion fails, which is when the answer does hold a
    // value to dump.
    ASSERT_FALSE(answer.ok()) << answer->dump();
    EXPECT_EQ(answer.error(), c.error);
  }
}

// A fault inside a nested object is reported under the outer key, `reading`, with the inner field
// named in the rest of the message. Only those two parts are checked, not the exact words between
// them.
TEST_F(Dispatch, SimulateReadingNamesTheMissingField) {
  auto answer = call("simulate_reading",
                     {{"sessionId", "s"}, {"reading", {{"contextTokens", 1}, {"linesAdded", 2}, {"linesRemoved", 3}}}});
  ASSERT_FALSE(answer.ok());
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // check.
  EXPECT_EQ(answer.error().rfind("invalid args `reading` for command `simulate_reading`: ", 0), 0u);
  EXPECT_NE(answer.error().find("`model`"), std::string::npos) << answer.error();
  // The same reading with `model` added is accepted. No session "s" was set up in this test, and
  // the answer is a plain false, not an error.
  auto whole = call("simulate_reading", {{"sessionId", "s"},
                                         {"reading", {{"model", "m"}, {"contextTokens", 1}, {"linesAdded", 2},
                                                      {"linesRemoved", 3}}}});
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(*whole, false);
}

// Names must match exactly: a capital letter or an extra character is enough to miss. The empty
// name takes the same path and gives "Command  not found", with two spaces.
TEST_F(Dispatch, UnknownNamesAreNotFound) {
  for (const char* name : {"Get_snapshot", "get_snapshot2", "", "quit"}) {
    auto answer = call(name);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), std::string("Command ") + name + " not found");
  }
}

// Tells apart the three kinds of answer: a value, a JSON null for commands with nothing to report,
// and an error.
TEST_F(Dispatch, SmallBodies) {
  EXPECT_EQ(call("get_snapshot")->dump(), R"({"pebblers":[]})");
  // The event is a number here, and that still gives false instead of an argument error: only the
  // presence of the key is demanded.
  EXPECT_EQ(*call("simulate", {{"configDir", "/x"}, {"event", 42}}), false);
  EXPECT_TRUE(call("open_debug_panel")->is_null());
  EXPECT_TRUE(call("shelf_room", ordered_json::object(), "overlay-9")->is_null());
  // A click for a session that does not exist is answered with null like any other, not with an
  // error.
  EXPECT_TRUE(call("click_pebbler", {{"sessionId", "nobody"}})->is_null());
  EXPECT_FALSE(call("open_disk_access_settings").ok());
  // A hit box is a list of exactly four numbers; the next line drops one and the whole call must
  // fail.
  EXPECT_TRUE(call("set_hit_boxes", {{"rects", {{1, 2, 3, 4}}}}, "overlay-1")->is_null());
  EXPECT_FALSE(call("set_hit_boxes", {{"rects", {{1, 2, 3}}}}, "overlay-1").ok());
}

// The answer and the shared Autostart object are both checked after each call, so a command that
// merely echoed its argument without acting on it would fail.
TEST_F(Dispatch, SetAutostartAnswersTheStateItLeft) {
  EXPECT_EQ(*call("set_autostart", {{"enabled", true}}), true);
  EXPECT_TRUE(autostart->is_enabled());
  EXPECT_EQ(*call("set_autostart", {{"enabled", false}}), false);
  EXPECT_FALSE(autostart->is_enabled());
}

// This answer arrives after dispatch() has returned, so call() cannot be used. The promise carries
// the answer and the id of the answering thread back to the test.
TEST_F(Dispatch, ConnectSpeechAnswersLaterFromItsOwnThread) {
  std::promise<std::pair<Result<ordered_json>, std::thread::id>> answered;
  dispatcher->dispatch(CommandCall{"settings", "connect_speech", {{"configDir", tmp / "nowhere"}, {"wanted", true}}},
                       [&](Result<CommandAnswer> a) { answered.set_value({plain(std::move(a)), std::this_thread::get_id()}); });
  // Taking the future after the dispatch is fine even if the answer is already there, since the
  // promise keeps the value until it is fetched.
  auto future = answered.get_future();
  // The time limit turns a lost answer into a failed test instead of one that hangs.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [answer, thread] = future.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), tmp / "nowhere" + " is not a folder the app knows about; add it first");
}

TEST_F(Dispatch, EveryCommandIsKnown) {
  // Adding or removing a command means changing this count as well.
  EXPECT_EQ(AppDispatcher::command_names().size(), 28u);
  for (std::string_view name : AppDispatcher::command_names()) {
    auto answer = call(std::string(name), ordered_json::object(), "overlay-1");
    // Each command runs with no arguments, so many answer with an argument error. That is
    // accepted; only the "not found" text shows that a listed name has no body behind it.
    if (!answer.ok()) {
      EXPECT_NE(answer.error(), "Command " + std::string(name) + " not found");
    }
  }
}

// With the command worker, bodies that touch files run there one after
// another in call order, answering from there; window-bound commands and
// argument errors still answer at once on the calling thread.
TEST_F(Dispatch, WorkerBodiesAnswerInCallOrderFromTheWorker) {
  // The fixture's dispatcher was made without a worker, so a second one is built over the same app
  // state, shell and autostart.
  DispatcherDeps deps;
  deps.app = app;
  deps.shell = &shell;
  deps.overlays = make_overlay_states();
  deps.autostart = autostart;
  AppDispatcher worked(std::move(deps), true);

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::thread::id>> answers;
  // Makes a callback that notes its label and the thread it ran on. The label is captured by copy
  // because the callback outlives this call; the lock is needed because answers come from both the
  // worker and the test thread.
  auto record = [&](std::string what) {
    return [&, what](Result<CommandAnswer> a) {
      std::lock_guard<std::mutex> g(m);
      answers.push_back({what + (a ? "" : " failed"), std::this_thread::get_id()});
      cv.notify_all();
    };
  };
  for (int i = 0; i < 20; ++i)
    worked.dispatch(CommandCall{"settings", "set_paranoid", {{"enabled", i % 2 == 0}}}, record(std::to_string(i)));
  // The required `enabled` is absent, so this one fails its argument check and never reaches the
  // worker.
  worked.dispatch(CommandCall{"settings", "set_paranoid", ordered_json::object()}, record("bad"));
  worked.dispatch(CommandCall{"overlay-1", "shelf_room", ordered_json::object()}, record("room"));
  {
    std::unique_lock<std::mutex> g(m);
    // 22 is the 20 worker calls plus "bad" and "room". The callbacks refer to locals of this test,
    // so it must not finish before the last of them has run.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [&] { return answers.size() == 22; }));
  }
  const auto here = std::this_thread::get_id();
  std::vector<std::string> order;
  for (const auto& [what, thread] : answers) {
    order.push_back(what);
    // Compares two truths: exactly the argument error and the window-bound command were answered
    // on this thread, and the numbered ones were not.
    EXPECT_EQ(thread == here, what == "bad failed" || what == "room") << what;
  }
  // These two can land anywhere among the worker's answers, so they are taken out before the order
  // is compared.
  std::erase_if(order, [](const std::string& w) { return w == "bad failed" || w == "room"; });
  std::vector<std::string> in_call_order;
  for (int i = 0; i < 20; ++i) in_call_order.push_back(std::to_string(i));
  EXPECT_EQ(order, in_call_order);
  EXPECT_FALSE(app->sessions.lock()->paranoid);  // the last one asked for false
}

}  // namespace
}  // namespace pebbbblers
