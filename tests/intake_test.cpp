// The hook intake under load and faults, over the real socket with raw
// clients that connect, send and close the way the hook client does.
#include "app/intake/start.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/intake_fixture.hpp"

namespace pebbbblers {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

ordered_json bash_call(const LiveIntake& intake, const std::string& session, const std::string& command) {
  return ordered_json{{"session_id", session},
                      {"cwd", intake.home() + "/project"},
                      {"hook_event_name", "PreToolUse"},
                      {"tool_name", "Bash"},
                      {"tool_input", {{"command", command}}},
                      {"tool_use_id", "toolu_" + session}};
}

std::string step(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "step-%02d", i);
  return buf;
}

TEST(Intake, ThousandEventsFromFiftyClientsAreAllAppliedInOrderPerClient) {
  LiveIntake intake;
  constexpr int kClients = 50, kEach = 20;
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const std::string session = "client-" + std::to_string(c);
      for (int i = 0; i < kEach; ++i) {
        // Each client waits until its line was handled (the server closes the
        // connection) before it connects again, as a hook process does. Then
        // at most 50 lines wait at once, so even a slow sanitizer build on a
        // loaded machine stays far within the serve deadline.
        UniqueFd fd = connect_client();
        if (!send_text(fd.get(), intake.line(bash_call(intake, session, "echo " + step(i)), 1000 + i))) ++refused;
        char byte;
        while (::recv(fd.get(), &byte, 1, 0) > 0) {
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused.load(), 0);
  // Every line changes a bubble, so every handled line broadcasts once.
  ASSERT_TRUE(eventually([&] { return intake.log().broadcasts() >= kClients * kEach; }))
      << intake.log().broadcasts() << " lines handled";
  EXPECT_EQ(intake.log().broadcasts(), static_cast<size_t>(kClients * kEach));
  EXPECT_EQ(intake.sessions().lock()->sessions.size(), static_cast<size_t>(kClients));
  for (int c = 0; c < kClients; ++c) {
    auto shown = intake.log().shown("client-" + std::to_string(c));
    ASSERT_EQ(shown.size(), static_cast<size_t>(kEach)) << "client " << c;
    for (int i = 0; i < kEach; ++i) {
      EXPECT_NE(shown[i].find(step(i)), std::string::npos) << "client " << c << " showed " << shown[i];
    }
  }
}

TEST(Intake, SilentAndTricklingClientsAreDroppedBeforeTheLineBehindThemIsHandled) {
  LiveIntake intake;
  UniqueFd silent = connect_client();
  UniqueFd slow = connect_client();
  std::atomic<bool> slow_dropped{false};
  std::thread trickler([&] {
    // A whole envelope, one byte at a time, faster than the receive timeout.
    std::string line = intake.line(bash_call(intake, "slow", "echo slow"));
    for (size_t i = 0; i < 40 && i < line.size(); ++i) {
      if (!send_text(slow.get(), line.substr(i, 1))) {
        slow_dropped = true;
        return;
      }
      std::this_thread::sleep_for(400ms);
    }
  });
  UniqueFd fast = connect_client();
  auto sent_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_text(fast.get(), intake.line(bash_call(intake, "fast", "echo fast"))));
  ASSERT_TRUE(eventually([&] { return intake.has_session("fast"); }));
  RecordProperty("fast_line_delay_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - sent_at)
                                      .count()));
  // Lines are served in accept order, so both were given up on first.
  EXPECT_TRUE(closed_by_server(silent.get()));
  trickler.join();
  EXPECT_TRUE(slow_dropped.load());
  EXPECT_FALSE(intake.has_session("slow"));
}

TEST(Intake, TwoMegabyteLineIsRejectedAndTheNextLineIsStillHandled) {
  LiveIntake intake;
  std::string big = intake.line(bash_call(intake, "big", "echo big"));
  big.insert(big.size() - 2, std::string(2 * 1024 * 1024, ' '));  // JSON white space before the last brace
  ::testing::internal::CaptureStderr();
  UniqueFd big_client = connect_client();
  std::atomic<bool> all_taken{true};
  std::thread sender([&] { all_taken = send_text(big_client.get(), big); });
  UniqueFd next = connect_client();
  ASSERT_TRUE(send_text(next.get(), intake.line(bash_call(intake, "next", "echo next"))));
  bool handled = eventually([&] { return intake.has_session("next"); });
  sender.join();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(handled);
  // The reader stops at its cap, the handler drops what it got, and the
  // connection closes under the client's send.
  EXPECT_EQ(log, "[pebblers] dropped line: line of 1048578 bytes exceeds 1048576\n");
  EXPECT_FALSE(all_taken.load());
  EXPECT_FALSE(intake.has_session("big"));
}

// Names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST(Intake, AcceptsOnItsNamedThreadAndReadsOnAnother) {
  LiveIntake intake;
  auto named = [](const char* name) {
    auto names = thread_names();
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  EXPECT_TRUE(eventually([&] { return named("pebblers-accept"); }));
  // A silent client keeps its reader thread alive for a while.
  UniqueFd silent = connect_client();
  EXPECT_TRUE(eventually([&] { return named("pebblers-read"); }));
}

TEST(Intake, NothingStartsWithoutAListener) {
  SharedAppState app = make_app_state(std::make_shared<BubbleLog>(), make_registry("/nowhere", std::nullopt));
  auto started = start_hook_intake(app, std::nullopt);
  ASSERT_TRUE(started.ok());
  EXPECT_FALSE(*started);
  // No thread kept a share of the state.
  EXPECT_EQ(app.use_count(), 1);
}

}  // namespace
}  // namespace pebbbblers
