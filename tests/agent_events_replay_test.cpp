// Codex and Gemini turns in the shapes those agents send, replayed through
// real `pebbbblers hook --agent ...` processes into a live intake: what the
// sessions show is what really happened in the agent.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/bubbles.hpp"
#include "tests/intake_fixture.hpp"

namespace pebbbblers {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

std::vector<ordered_json> load_turn(const std::string& name, const std::string& home) {
  std::ifstream in(std::string(PEBBBBLERS_SOURCE_DIR) + "/tests/fixtures/agents/" + name);
  std::vector<ordered_json> events;
  std::string line;
  while (std::getline(in, line)) {
    // The captures name /home/u; the replay runs in the test's own home.
    for (std::size_t at = line.find("/home/u"); at != std::string::npos; at = line.find("/home/u", at)) {
      line.replace(at, 7, home);
      at += home.size();
    }
    events.push_back(ordered_json::parse(line));
  }
  EXPECT_FALSE(events.empty()) << name;
  return events;
}

struct Replay {
  LiveIntake intake;
  std::string agent;
  std::string config_dir;

  explicit Replay(std::string agent_name)
      : agent(std::move(agent_name)), config_dir(intake.home() + "/." + agent) {}

  void run(const ordered_json& event) {
    auto ended = HookProcess(intake.home(), event.dump(), {}, {"--agent", agent, "--config-dir", config_dir}).finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "");
    ASSERT_TRUE(intake.settle());
  }
  std::optional<Session> session(const std::string& id) {
    auto sessions = intake.sessions().lock();
    auto it = sessions->sessions.find(id);
    if (it == sessions->sessions.end()) return std::nullopt;
    return it->second;
  }
};

bool compacting(const Session& s) {
  return (s.bubble && is_compacting_marker(*s.bubble)) || (s.queued && is_compacting_marker(*s.queued));
}

TEST(AgentEventsReplay, CodexSubAgentPromptChangesNothingAndInterruptEndsTheTurn) {
  Replay r("codex");
  const auto events = load_turn("codex-turn.jsonl", r.intake.home());
  const std::string id = events[0]["session_id"];
  for (const ordered_json& event : events) {
    const bool sub_prompt = event["hook_event_name"] == "UserPromptSubmit" && event.contains("agent_id");
    const bool interrupt = event["hook_event_name"] == "Interrupt";
    const std::optional<Session> before = r.session(id);
    ASSERT_NO_FATAL_FAILURE(r.run(event));
    const std::optional<Session> after = r.session(id);
    ASSERT_TRUE(after) << event["hook_event_name"];
    if (sub_prompt) {
      EXPECT_TRUE(before == after) << "a sub-agent's prompt changed the main session";
    }
    if (interrupt) {
      EXPECT_EQ(before->state, SessionState::Working);
      EXPECT_EQ(after->state, SessionState::Done);
    }
  }
  EXPECT_EQ(r.session(id)->config_dir, r.config_dir);
}

TEST(AgentEventsReplay, GeminiShowsCompactingOnlyWhenAskedFor) {
  Replay r("gemini");
  const auto events = load_turn("gemini-turn.jsonl", r.intake.home());
  const std::string id = events[0]["session_id"];
  for (const ordered_json& event : events) {
    const bool automatic = event["hook_event_name"] == "PreCompress" && event["trigger"] == "auto";
    const std::optional<Session> before = r.session(id);
    ASSERT_NO_FATAL_FAILURE(r.run(event));
    const std::optional<Session> after = r.session(id);
    if (automatic) {
      EXPECT_TRUE(before == after) << "an automatic PreCompress changed the session";
    }
    ASSERT_TRUE(after);
    // Only the compression the user asked for says so.
    EXPECT_EQ(compacting(*after), event["hook_event_name"] == "PreCompress" && !automatic)
        << event["hook_event_name"] << " " << event.value("trigger", "");
  }
}

}  // namespace
}  // namespace pebbbblers
