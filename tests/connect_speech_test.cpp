// The speech command as the dispatcher runs it: the setup looked up, the
// app's folder required for connecting, and the work off the caller's thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <signal.h>

#include "app/install/connect.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SpeechHome {
  setups_test::TempFolder tmp;
  std::string home = fs::canonical(tmp.path).string();
  std::optional<std::string> saved_home, saved_config;
  SharedAppState app;
  SpeechHome() {
    if (const char* h = ::getenv("HOME")) saved_home = h;
    if (const char* c = ::getenv("XDG_CONFIG_HOME")) saved_config = c;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    fs::create_directories(home + "/.gemini/tmp");
    fs::create_directories(home + "/.claude/projects");
    app = make_app_state(nullptr, make_registry(home, std::nullopt));
  }
  ~SpeechHome() {
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
    if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
  }
};

std::string text(const Result<std::string>& r) { return r.ok() ? *r : r.error(); }

TEST(ConnectSpeech, GeminiConnectAndRemoveThroughTheCommand) {
  SpeechHome h;
  EXPECT_EQ(text(connect_speech(*h.app, h.home + "/.nowhere", true)),
            h.home + "/.nowhere is not a folder the app knows about; add it first");
  EXPECT_EQ(text(connect_speech(*h.app, h.home + "/.gemini", true)), "connected");
  auto root = nlohmann::ordered_json::parse(setups_test::read_text(h.home + "/.gemini/settings.json"));
  EXPECT_EQ(root["mcpServers"]["pebblers-overlay"]["args"][4], h.home + "/.config/dev.vombat.pebbbblers");
  EXPECT_EQ(text(connect_speech(*h.app, h.home + "/.gemini", false)), "notConnected");
}

TEST(ConnectSpeech, OverviewStatusFromEachAgentsFiles) {
  SpeechHome h;
  const std::string app_dir = h.home + "/.config/dev.vombat.pebbbblers";
  EXPECT_EQ(text(setup_speech_status(AgentKind::Gemini, h.home + "/.gemini", "/opt/p/pebbbblers", app_dir, h.home)),
            "notConnected");
  setups_test::write_text(h.home + "/.gemini/settings.json", "[]");
  EXPECT_EQ(text(setup_speech_status(AgentKind::Gemini, h.home + "/.gemini", "/opt/p/pebbbblers", app_dir, h.home)),
            "settings.json is not a JSON object");
  // The default Claude Code folder's servers live in the home's .claude.json.
  setups_test::write_text(h.home + "/.claude.json", R"({"mcpServers":{"pebblers-overlay":{"command":"npx"}}})");
  EXPECT_EQ(text(setup_speech_status(AgentKind::ClaudeCode, h.home + "/.claude", "/opt/p/pebbbblers", app_dir,
                                     h.home)),
            "foreign");
}

TEST(ConnectSpeech, AClaudeThatNeverEndsIsKilledAtTheDeadlineWhileTheCallerGoesOn) {
  SpeechHome h;
  fs::create_directories(h.home + "/.local/bin");
  fs::copy_file(std::string(PEBBBBLERS_SOURCE_DIR) + "/tests/fixtures/fake_claude/claude",
                h.home + "/.local/bin/claude");
  ::setenv("FAKE_CLAUDE_MODE", "hang", 1);
  const std::string pids = h.home + "/pids";
  ::setenv("FAKE_CLAUDE_PIDS", pids.c_str(), 1);
  std::promise<Result<std::string>> replied;
  auto reply = replied.get_future();
  connect_speech_async(h.app, h.home + "/.claude", true,
                       [&replied](Result<std::string> r) { replied.set_value(std::move(r)); });
  // The call came back at once; the caller's state is free meanwhile.
  EXPECT_EQ(reply.wait_for(0ms), std::future_status::timeout);
  { auto sessions = h.app->sessions.lock(); }
  ASSERT_EQ(reply.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(text(reply.get()), "claude did not finish in time");
  ::unsetenv("FAKE_CLAUDE_MODE");
  ::unsetenv("FAKE_CLAUDE_PIDS");
  int parent = 0, child = 0;
  std::ifstream(pids) >> parent >> child;
  ASSERT_GT(child, 0);
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = ::kill(child, 0) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace pebbbblers
