// Real `pebbbblers hook` processes against the app's intake with the
// readings worker attached, for a session working in a real repository: the
// session entries the pages get carry the repository's counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/intake/start.hpp"
#include "app/repo/readings_worker.hpp"
#include "tests/app_fixture.hpp"
#include "tests/git_fixture.hpp"
#include "tests/intake_fixture.hpp"

namespace pebbbblers {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

const char* const kSessionId = "3f0c9a51-7d2e-4b8a-9c61-2e5d7f1a0b44";

class IntakeWithReadings {
 public:
  IntakeWithReadings() {
    char tmpl[] = "/tmp/pebbbblers-readings-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("PEBBLERS_SOCKET", kSocketId, 1);
    SharedAppState app = make_app_state(broadcaster_, make_registry(home_, std::nullopt));
    ReadingsHandles readings = readings_handles(app, make_repo_cache());
    readings.git = git_log_.runner();

    // As the setup step does: the worker first, then the socket server.
    EXPECT_TRUE(start_readings_worker(std::move(*app->take_readings_receiver()), std::move(readings)).ok());
    auto started = start_hook_intake(app, open_hook_listener());
    EXPECT_TRUE(started.ok() && *started);
  }
  ~IntakeWithReadings() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  const std::string& home() const { return home_; }
  GitLog& git_log() { return git_log_; }

  void hook(const ordered_json& event) {
    auto ended = HookProcess(home_, event.dump()).finish();
    EXPECT_EQ(ended.status, 0);
  }

  // The counts of the session in the newest broadcast, as the pages get them.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> shown() {
    std::lock_guard<std::mutex> g(broadcaster_->m);
    if (broadcaster_->snapshots.empty()) return std::nullopt;
    for (const auto& entry : broadcaster_->snapshots.back()) {
      if (entry.session_id != kSessionId) continue;
      ordered_json page = entry;
      return std::make_pair(page["linesAdded"].get<std::uint64_t>(), page["linesRemoved"].get<std::uint64_t>());
    }
    return std::nullopt;
  }

 private:
  std::string home_;
  std::shared_ptr<RecordingBroadcaster> broadcaster_ = std::make_shared<RecordingBroadcaster>();
  GitLog git_log_;
};

ordered_json event(const std::string& name, const std::string& cwd) {
  return ordered_json{{"session_id", kSessionId}, {"cwd", cwd}, {"hook_event_name", name}};
}

TEST(ReadingsFromHooks, AWorkingSessionsViewCarriesItsRepositorysCounts) {
  IntakeWithReadings app;
  GitRepo repo(app.home() + "/project");
  repo.write("src/main.c", numbered_lines(40));
  repo.commit("start");
  repo.git({"checkout", "-q", "-b", "fix"});
  repo.write("src/main.c", numbered_lines(38) + "fixed 39\nfixed 40\nextra\n");
  repo.commit("fix the end");
  const std::string cwd = repo / "src";

  ordered_json start = event("SessionStart", cwd);
  start["source"] = "startup";
  app.hook(start);
  // Not working yet: nothing is offered and no git runs.
  EXPECT_EQ(app.git_log().count(), 0u);

  ordered_json prompt = event("UserPromptSubmit", cwd);
  prompt["prompt"] = "fix the last lines";
  app.hook(prompt);
  EXPECT_TRUE(eventually([&] { return app.shown() == std::make_pair<std::uint64_t, std::uint64_t>(3, 2); }))
      << (app.shown() ? app.shown()->first : 99);

  // An uncommitted edit shows with a later line, once the 3 s of the last tally are over.
  repo.write("src/main.c", numbered_lines(38) + "fixed 39\nfixed 40\nextra\nmore\n");
  auto seen = [&] { return app.shown() == std::make_pair<std::uint64_t, std::uint64_t>(4, 2); };
  ordered_json tool = event("PreToolUse", cwd);
  tool["tool_name"] = "Edit";
  tool["tool_input"] = {{"file_path", cwd + "/main.c"}};
  EXPECT_TRUE(eventually([&] {
    app.hook(tool);
    return eventually(seen, std::chrono::milliseconds(300));
  }));
}

}  // namespace
}  // namespace pebbbblers
