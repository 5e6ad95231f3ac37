// Start-up recovery over fixture setup folders, with this test's own process
// as the live agent.
#include "app/recovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/install/hook_entries.hpp"
#include "app/install/program_path.hpp"
#include "tests/app_fixture.hpp"
#include "tests/hooks_fixture.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;
using setups_test::write_text;

// Above 2'147'483'647, the largest value of a signed 32-bit process id, so no running process can
// have it, yet it still fits the unsigned field.
constexpr std::uint32_t kDeadPid = 4'000'000'000u;

ordered_json hooks_for(const std::string& folder, const std::string& program) {
  return ordered_json{{"hooks", testing_support::written_hooks(folder, program)}};
}

// A session file in the shape Claude Code keeps them.
std::string session_file(std::uint32_t pid, const std::string& id, std::uint64_t started_at, const char* status) {
  // The working folder is derived from the id, so "s-100" gives "/work/s-100", and a test can
  // check a recovered cwd without passing one in.
  return ordered_json{{"pid", pid},         {"sessionId", id}, {"cwd", "/work/" + id},
                      {"startedAt", started_at}, {"kind", "interactive"}, {"status", status}}
      .dump();
}

// One assistant record as a transcript holds it, ended by a newline. Its three token counts add up
// to 100 + 20 + 3 = 123, the context size the first test expects.
const char* kTranscriptLine =
    R"({"type":"assistant","isSidechain":false,"message":{"role":"assistant","model":"claude-opus-4-1",)"
    R"("usage":{"input_tokens":100,"cache_creation_input_tokens":20,"cache_read_input_tokens":3}}})"
    "\n";

// A temporary home folder with an app state built on it. The members initialise in the order
// written and depend on it: home comes from tmp, claude from home, app from recorder. The home
// path is made canonical so that paths built by recovery compare equal as text even when the
// temporary folder is reached through a link.
struct Home {
  setups_test::TempFolder tmp;
  std::string home = fs::canonical(tmp.path).string();
  std::string claude = home + "/.claude";
  std::shared_ptr<testing_support::RecordingBroadcaster> recorder =
      std::make_shared<testing_support::RecordingBroadcaster>();
  SharedAppState app = make_app_state(recorder);
  std::uint32_t live = static_cast<std::uint32_t>(::getpid());

  Home() {
    // The projects folder exists from the start, so a test can drop files into it. The registry is
    // then replaced by one made for this home, which keeps recovery on the fixture's folders.
    fs::create_directories(claude + "/projects");
    *app->registry.lock() = make_registry(home, std::nullopt);
  }
  void hooked(const std::string& folder, const std::string& program) {
    write_text(folder + "/settings.json", hooks_for(folder, program).dump(2));
  }
  void file(const std::string& folder, const std::string& name, const std::string& text) {
    write_text(folder + "/sessions/" + name, text);
  }
  // Recovery with stderr captured.
  std::string recover(std::size_t* found = nullptr) {
    // The capture must be ended by GetCapturedStderr before another one starts, so both halves
    // stay in this one method.
    testing::internal::CaptureStderr();
    std::size_t n = recover_sessions(*app);
    if (found != nullptr) *found = n;
    return testing::internal::GetCapturedStderr();
  }
};

// Nine session files are spread over four setup folders and three must come back. Each rejected
// file has a live pid or a very early start time, so a wrongly accepted one would change the count
// or the order.
TEST(StartupRecovery, RebuildsLiveSessionsOfHookedSetupsOldestFirst) {
  Home h;
  const std::string program = hook_exe_path();
  ASSERT_FALSE(program.empty());
  h.hooked(h.claude, program);
  h.file(h.claude, "1.json", session_file(h.live, "s-200", 200, "idle"));
  h.file(h.claude, "2.json", session_file(h.live, "s-100", 100, "busy"));
  // With start time 50 this would sort before s-100 if the pid were not checked.
  h.file(h.claude, "3.json", session_file(kDeadPid, "s-dead", 50, "busy"));
  // Cut-off JSON must cost just this one file: it is logged as skipped and the others are still
  // read.
  h.file(h.claude, "broken.json", "{\"pid\": ");
  // A name that is nothing but the extension does not count as a JSON file. The pid is live, so
  // the name alone has to keep it out.
  h.file(h.claude, ".json", session_file(h.live, "s-dot", 1, "busy"));
  h.file(h.claude, "4.txt", session_file(h.live, "s-txt", 1, "busy"));
  // The transcript lookup goes through the entries of projects and has to step over one that is
  // not a folder.
  write_text(h.claude + "/projects/plain-file", "not a folder");
  write_text(h.claude + "/projects/-work-s-100/s-100.jsonl", kTranscriptLine);

  // An earlier install's hooks still count (needs repair).
  const std::string old = h.home + "/.claude-old";
  h.hooked(old, "/old/place/pebblers");
  h.file(old, "5.json", session_file(h.live, "s-150", 150, "busy"));
  // No hooks of the app, or not Claude Code: left out.
  const std::string plain = h.home + "/.claude-plain";
  write_text(plain + "/settings.json", "{}");
  h.file(plain, "6.json", session_file(h.live, "s-plain", 1, "busy"));
  const std::string codex = h.home + "/.codex";
  write_text(codex + "/config.toml", "");
  // The app's hooks are written here too, so missing hooks cannot be the reason this folder is
  // left out.
  h.hooked(codex, program);
  h.file(codex, "7.json", session_file(h.live, "s-codex", 1, "busy"));

  std::size_t found = 0;
  const std::string log = h.recover(&found);
  EXPECT_EQ(found, 3u);
  // The whole log is compared, so the dead session and the two files with unfit names must be
  // passed over without a line of their own.
  EXPECT_EQ(log, "[pebblers] recovery skipped " + h.claude + "/sessions/broken.json\n" +
                     "[pebblers] recovered 3 live session(s)\n");

  // The lock is held to the end of the test because the three references below point into the
  // guarded map.
  auto sessions = h.app->sessions.lock();
  ASSERT_EQ(sessions->sessions.size(), 3u);
  const Session& first = sessions->sessions.at("s-100");
  const Session& second = sessions->sessions.at("s-150");
  const Session& third = sessions->sessions.at("s-200");
  // Order follows the start times 100, 150, 200 across folders, although 1.json holds the newest
  // session and s-150 lives in another setup.
  EXPECT_LT(first.order, second.order);
  EXPECT_LT(second.order, third.order);
  EXPECT_EQ(first.state, SessionState::Working);
  EXPECT_EQ(first.config_dir, h.claude);
  EXPECT_EQ(first.cwd, "/work/s-100");
  EXPECT_EQ(first.claude_pid, h.live);
  EXPECT_EQ(first.transcript_path, h.claude + "/projects/-work-s-100/s-100.jsonl");
  EXPECT_EQ(first.model, "claude-opus-4-1");
  EXPECT_EQ(first.context_tokens, 123u);
  EXPECT_EQ(second.config_dir, old);
  // Without a transcript it is rebuilt all the same.
  EXPECT_FALSE(third.transcript_path);
  // A file status of "idle" becomes Done and hushed, while "busy" became Working above.
  EXPECT_EQ(third.state, SessionState::Done);
  EXPECT_TRUE(third.hushed);

  // Recovery sends one snapshot holding the three sessions, not one per session.
  ASSERT_EQ(h.recorder->snapshots.size(), 1u);
  const auto& entries = h.recorder->snapshots[0];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].session_id, "s-100");
  EXPECT_EQ(entries[2].session_id, "s-200");
}

// The session is live, but an empty hooks object does not make the setup hooked. The count line is
// still printed for zero.
TEST(StartupRecovery, NoHookedSetupLogsZeroAndBroadcastsNothing) {
  Home h;
  write_text(h.claude + "/settings.json", "{\"hooks\": {}}");
  h.file(h.claude, "1.json", session_file(h.live, "s-1", 1, "busy"));
  EXPECT_EQ(h.recover(), "[pebblers] recovered 0 live session(s)\n");
  EXPECT_TRUE(h.recorder->snapshots.empty());
  EXPECT_TRUE(h.app->sessions.lock()->sessions.empty());
}

TEST(StartupRecovery, ASessionTheHookEventsAlreadyMadeIsMergedNotDuplicated) {
  Home h;
  h.hooked(h.claude, hook_exe_path());
  h.file(h.claude, "1.json", session_file(h.live, "s-1", 1, "idle"));
  {
    // The inner block releases the lock before recovery runs, since recovery has to reach the same
    // sessions.
    auto sessions = h.app->sessions.lock();
    Session& known = session_entry(*sessions, "s-1");
    known.state = SessionState::Working;
    known.config_dir = h.claude;
  }
  h.recover();
  auto sessions = h.app->sessions.lock();
  ASSERT_EQ(sessions->sessions.size(), 1u);
  // The file says "idle", which alone would give Done. The state known from events wins, and the
  // merge just fills in the missing pid.
  EXPECT_EQ(sessions->sessions.at("s-1").state, SessionState::Working);
  EXPECT_EQ(sessions->sessions.at("s-1").claude_pid, h.live);
}

TEST(StartupRecovery, JsonNamesAndTranscriptLookup) {
  for (const char* name : {"1.json", "a.b.json", "x.json"}) EXPECT_TRUE(is_json_file_name(name)) << name;
  // The suffix is matched with exact case, must end the name and needs at least one character
  // before it.
  for (const char* name : {".json", "json", "1.JSON", "1.json.bak", "1.jsonl", ".", ".."}) {
    EXPECT_FALSE(is_json_file_name(name)) << name;
  }
  Home h;
  const std::string projects = h.claude + "/projects";
  // A folder of that name is no transcript; a symbolic link to a file is.
  fs::create_directories(projects + "/a/s-1.jsonl");
  write_text(h.home + "/elsewhere.jsonl", kTranscriptLine);
  fs::create_directories(projects + "/b");
  fs::create_symlink(h.home + "/elsewhere.jsonl", projects + "/b/s-1.jsonl");
  EXPECT_EQ(find_transcript(h.claude, "s-1"), projects + "/b/s-1.jsonl");
  EXPECT_EQ(find_transcript(h.claude, "s-2"), std::nullopt);
  write_text(h.claude + "/s-3.jsonl", kTranscriptLine);
  // An id with a path step in it finds nothing, and neither does an empty id or a missing setup
  // folder. Each gives nullopt instead of an error.
  EXPECT_EQ(find_transcript(h.claude, "../s-3"), std::nullopt);
  EXPECT_EQ(find_transcript(h.claude, ""), std::nullopt);
  EXPECT_EQ(find_transcript(h.home + "/missing", "s-1"), std::nullopt);
}

TEST(StartupRecoveryThread, StartedRecoveryMergesTheSessions) {
  Home h;
  h.hooked(h.claude, hook_exe_path());
  h.file(h.claude, "1.json", session_file(h.live, "s-1", 1, "busy"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_recovery(h.app).ok());
  // The lock lasts for this one check, so the polling loop leaves the recovery thread room to take
  // it between rounds.
  auto present = [&] { return h.app->sessions.lock()->sessions.count("s-1") != 0; };
  // One deadline of 20 seconds covers both waits, and a steady clock keeps it unaffected by
  // changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!present() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(present());
  // The broadcast follows the merge; wait for the thread's last line too.
  while (h.app.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The use count falls to 1 once the thread lets go of its share of the state, which is why the
  // log is read after that wait.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pebblers] recovered 1 live session(s)\n");
}

}  // namespace
}  // namespace pebbbblers
