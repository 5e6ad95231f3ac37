// Real `pebbbblers hook` processes against the app's intake running in this
// process on a temporary HOME: the sessions change as the model says, held
// permission requests print the answers given, and a killed hook is noticed.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <map>
#include <vector>

#include "app/intake/answers.hpp"
#include "app/intake/start.hpp"
#include "core/asks.hpp"
#include "core/subagents.hpp"
#include "tests/app_fixture.hpp"
#include "tests/intake_fixture.hpp"

namespace pebbbblers {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

// Runs hook events down two paths and compares the outcome. A child process carries an event
// through the socket into the live intake, while Reference hands a matching envelope straight to
// handle_line on a state of its own. Turn builds the raw events and forwarded turns one into what
// the envelope should hold. The live side has to go first, because the reference borrows its event
// time from the live session. The later tests use the live intake alone, for many held
// connections, a killed hook and ordering under load.
const char* const kSessionId = "9a701d8e-1b0b-4d16-8a7a-bb11b47508b8";

// The events of one Claude Code turn, in the shapes it sends them.
struct Turn {
  std::string home, cwd, transcript;

  ordered_json base(const char* name) const {
    return ordered_json{{"session_id", kSessionId},
                        {"transcript_path", transcript},
                        {"cwd", cwd},
                        {"prompt_id", "f6539676-6c1f-4f17-ab4c-53a16824f546"},
                        {"permission_mode", "default"},
                        {"hook_event_name", name}};
  }
  ordered_json with_tool(const char* name, const std::string& command) const {
    ordered_json e = base(name);
    e["tool_name"] = "Bash";
    e["tool_input"] = {{"command", command}, {"description", "clean"}};
    return e;
  }
  // The session start carries neither a prompt id nor a permission mode, so both are erased from
  // the shared base. The PreToolUse id is the one after_ask repeats, which makes the two events
  // one tool call.
  std::vector<ordered_json> before_ask() const {
    ordered_json start = base("SessionStart");
    start.erase("prompt_id");
    start.erase("permission_mode");
    start["source"] = "startup";
    ordered_json prompt = base("UserPromptSubmit");
    prompt["prompt"] = "clean the build folder";
    ordered_json pre = with_tool("PreToolUse", "rm -rf build");
    pre["tool_use_id"] = "toolu_01Q4";
    return {start, prompt, pre};
  }
  // The suggestions are here so that the hook has something to strip: forwarded drops them, and
  // the live and reference sessions are compared with that removal in place.
  ordered_json ask(const std::string& command) const {
    ordered_json e = with_tool("PermissionRequest", command);
    e["permission_suggestions"] = ordered_json::array(
        {{{"type", "setMode"}, {"mode", "acceptEdits"}, {"destination", "session"}}});
    return e;
  }
  std::vector<ordered_json> after_ask() const {
    ordered_json post = with_tool("PostToolUse", "rm -rf build");
    post["tool_response"] = {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}};
    post["tool_use_id"] = "toolu_01Q4";
    ordered_json stop = base("Stop");
    stop["stop_hook_active"] = false;
    stop["last_assistant_message"] = "Done: the build folder is gone.";
    return {post, stop};
  }
};

// What the model is given for an event: the hook's removals and, for a
// permission request, its check of the call.
ordered_json forwarded(ordered_json event) {
  // Erasing a key the event lacks does nothing, so one list serves every kind of event. The event
  // is taken by value, which leaves the caller's copy whole.
  for (const char* key : {"last_assistant_message", "permission_suggestions", "tool_response"}) event.erase(key);
  if (event["hook_event_name"] == "PermissionRequest") {
    event["pebblers_check"] = ask_check_json(ask_check(event["tool_name"].get<std::string>(), event["tool_input"]));
  }
  return event;
}

// The same handler fed directly with the envelope the hook is meant to send.
struct Reference {
  // Declared before the state that borrows it, so it is built first and destroyed last.
  RecordingBroadcaster broadcaster;
  AppState state;
  Guarded<Sessions>& sessions = state.sessions;
  // Keeps the client end of every pair open for the life of the reference. Dropping one would make
  // the server end of a held request look like a hook that has gone.
  std::vector<UniqueFd> hook_ends;

  explicit Reference(const std::string& home)
      : state(borrowed_broadcaster(broadcaster), make_registry(home, std::nullopt)) {}

  // The time is passed in because the real hook stamps its own; with any other value the two sides
  // could differ in time alone.
  void apply(const std::string& config_dir, const ordered_json& event, std::uint64_t at) {
    ordered_json envelope = {{"v", 1},
                             {"configDir", config_dir},
                             {"termEnv", {{"CLAUDE_PID", "4242"}}},
                             {"receivedAtMs", at},
                             {"event", forwarded(event)}};
    auto [server, client] = socket_pair();
    hook_ends.push_back(std::move(client));
    handle_line(state, IncomingLine{envelope.dump() + "\n", std::move(server)});
  }
};

// Gives 0 when the session does not exist.
std::uint64_t last_event_ms(Guarded<Sessions>& sessions) {
  auto s = sessions.lock();
  auto it = s->sessions.find(kSessionId);
  return it == s->sessions.end() ? 0 : it->second.last_event_ms;
}

// Fails the test unless exactly one ask is open. With none it returns 0 instead of dereferencing
// the end of an empty set, so the test can go on to report the rest.
std::uint64_t only_ask_id(Guarded<Sessions>& sessions) {
  auto ids = open_ask_ids(*sessions.lock());
  EXPECT_EQ(ids.size(), 1u);
  return ids.empty() ? 0 : *ids.begin();
}

TEST(IntakeHooks, HookRunsChangeTheSessionsAsTheModelSaysAndPrintTheAnswerGiven) {
  LiveIntake intake;
  Turn turn{intake.home(), intake.home() + "/work", intake.config_dir() + "/projects/-work/" + kSessionId + ".jsonl"};
  std::filesystem::create_directories(std::filesystem::path(turn.transcript).parent_path());
  // One assistant line whose input side adds up to the context size checked below: 10 + 200 + 3000
  // = 3210. The 5 output tokens are not part of that sum.
  std::ofstream(turn.transcript)
      << R"({"type":"assistant","isSidechain":false,"message":{"model":"claude-opus-4-5","role":"assistant",)"
         R"("usage":{"input_tokens":10,"cache_creation_input_tokens":200,"cache_read_input_tokens":3000,)"
         R"("output_tokens":5}}})"
      << "\n";
  Reference reference(intake.home());
  const std::vector<std::string> env = {"CLAUDE_PID=4242"};

  // Each hook has sent its line and ended before the sessions are compared.
  auto run = [&](const ordered_json& event) {
    auto ended = HookProcess(intake.home(), event.dump(), env).finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "");
    // The hook's exit only shows that its line was sent. Settling waits until the intake has
    // handled it; without this the comparison could read the sessions too early.
    EXPECT_TRUE(intake.settle());
    reference.apply(intake.config_dir(), event, last_event_ms(intake.sessions()));
    EXPECT_TRUE(*intake.sessions().lock() == *reference.sessions.lock()) << event["hook_event_name"];
  };
  // A permission request's hook waits; it prints the answer given here.
  auto ask = [&](const std::string& command, Decision decision) {
    const ordered_json event = turn.ask(command);
    // Counted before the hook starts. Read later, the count might already include this request,
    // and the wait for a larger one would run to its limit.
    const size_t held_before = intake.held();
    HookProcess hook(intake.home(), event.dump(), env);
    EXPECT_TRUE(eventually([&] { return intake.held() > held_before; }));
    reference.apply(intake.config_dir(), event, last_event_ms(intake.sessions()));
    EXPECT_TRUE(*intake.sessions().lock() == *reference.sessions.lock());
    AppState& answers = intake.answers();
    // Both sides get the same reply, each under the id found in its own sessions. The hook can
    // only be finished after this, since it stays blocked until its answer arrives.
    EXPECT_TRUE(answer_ask(answers, only_ask_id(intake.sessions()), Reply{decision, {}}));
    EXPECT_TRUE(answer_ask(reference.state, only_ask_id(reference.sessions), Reply{decision, {}}));
    EXPECT_TRUE(*intake.sessions().lock() == *reference.sessions.lock());
    auto ended = hook.finish();
    EXPECT_EQ(ended.status, 0);
    return ended.out;
  };

  for (const auto& event : turn.before_ask()) run(event);
  {
    // The braces limit how long the sessions stay locked. The next request needs the same lock,
    // both on the intake's side and in the helpers called from this thread.
    auto sessions = intake.sessions().lock();
    const Session& session = sessions->sessions.at(kSessionId);
    EXPECT_EQ(session.state, SessionState::Working);
    EXPECT_EQ(session.config_dir, intake.config_dir());
    EXPECT_EQ(session.claude_pid, std::optional<std::uint32_t>(4242));
    EXPECT_EQ(session.context_tokens, std::optional<std::uint64_t>(3210));  // read from the transcript
  }
  EXPECT_EQ(ask("rm -rf build", Decision::Allow),
            R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"
            "\n");
  EXPECT_EQ(ask("git push --force", Decision::Deny),
            R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny",)"
            R"("message":"The user denied this from Pebbbblers."}}})"
            "\n");
  for (const auto& event : turn.after_ask()) run(event);
  EXPECT_EQ(intake.sessions().lock()->sessions.at(kSessionId).state, SessionState::Done);
  EXPECT_EQ(intake.held(), 0u);
}

// The number k goes into the session id, the question and each label, so no two hooks ask the same
// thing and a reply can be traced to its hook.
ordered_json question(const LiveIntake& intake, int k) {
  const std::string n = std::to_string(k);
  return ordered_json{
      {"session_id", "asker-" + n},
      {"cwd", intake.home() + "/work"},
      {"hook_event_name", "PermissionRequest"},
      {"tool_name", "AskUserQuestion"},
      {"tool_input",
       {{"questions",
         ordered_json::array({{{"question", "Which build for hook " + n + "?"},
                               {"header", "Build"},
                               {"options", ordered_json::array({{{"label", "debug-" + n}},
                                                                {{"label", "release-" + n}},
                                                                {{"label", "both-" + n}}})},
                               {"multiSelect", false}}})}}}};
}

TEST(IntakeHooks, HundredHeldPermissionRequestsAreEachAnsweredOnTheirOwnConnection) {
  LiveIntake intake;
  constexpr int kHooks = 100;
  std::vector<ordered_json> events;
  std::vector<HookProcess> hooks;
  for (int k = 0; k < kHooks; ++k) {
    events.push_back(question(intake, k));
    // Nothing is waited for here, so all the hooks are pending together. When the vector grows, a
    // moved-from HookProcess has pid -1 and its destructor kills nothing.
    hooks.emplace_back(intake.home(), events.back().dump());
  }
  ASSERT_TRUE(eventually([&] { return intake.held() == kHooks; })) << intake.held() << " held";

  std::map<std::uint64_t, int> hook_of_ask;
  {
    auto sessions = intake.sessions().lock();
    for (const auto& [id, session] : sessions->sessions) {
      // The hook number is read back from the session id: "asker-42" gives 42. Arrival order can't
      // supply it, as the processes race to connect.
      for (const auto& ask : session.asks) hook_of_ask[ask.id] = std::stoi(id.substr(id.find('-') + 1));
    }
  }
  // The map is keyed by ask id, so a full count also shows that no two requests share an id.
  ASSERT_EQ(hook_of_ask.size(), static_cast<size_t>(kHooks));
  // k % 3 stays within the three options of question. Hooks 6, 7 and 8 get 0, 1 and 2, so
  // neighbours receive different choices.
  auto reply_for = [](int k) { return Reply{Decision::Answer, {{static_cast<std::uint64_t>(k % 3)}}}; };
  AppState& answers = intake.answers();
  // Newest first, so no answer can reach a hook merely by arrival order.
  for (auto it = hook_of_ask.rbegin(); it != hook_of_ask.rend(); ++it) {
    EXPECT_TRUE(answer_ask(answers, it->first, reply_for(it->second)));
  }
  for (int k = 0; k < kHooks; ++k) {
    auto expected = hook_output(events[k], reply_for(k));
    ASSERT_TRUE(expected.has_value());
    auto ended = hooks[k].finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, expected->dump() + "\n") << "hook " << k;
  }
  EXPECT_EQ(intake.held(), 0u);
}

TEST(IntakeHooks, KilledWaitingHookIsNoticedByPeerGone) {
  LiveIntake intake;
  HookProcess hook(intake.home(), question(intake, 1).dump());
  ASSERT_TRUE(eventually([&] { return intake.held() == 1; }));
  // Looks at the first held entry, so it may only be called while one is held; the wait above
  // makes sure of that before the first call.
  auto gone = [&] {
    auto map = intake.waiting().lock();
    return peer_gone(map->begin()->second.connection.get());
  };
  // Checked while the hook still runs, so that the later true result can be put down to the kill.
  EXPECT_FALSE(gone());
  hook.kill();  // reaped, so its end of the connection is closed
  EXPECT_TRUE(gone());
}

}  // namespace
}  // namespace pebbbblers

namespace pebbbblers {
namespace {

using namespace testing_support;
using nlohmann::ordered_json;

TEST(IntakeHooks, ThousandHookRunsFromFiftyConcurrentClientsAreAllAppliedInOrder) {
  LiveIntake intake;
  constexpr int kClients = 50, kEach = 20;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The client number is captured by value because the loop changes it while the threads run.
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        ordered_json event = {{"session_id", "client-" + std::to_string(c)},
                              {"cwd", intake.home() + "/work"},
                              {"hook_event_name", "PreToolUse"},
                              {"tool_name", "Bash"},
                              {"tool_input", {{"command", "echo step-" + std::to_string(100 + i)}}}};
        // The agent runs its hooks one after another.
        auto ended = HookProcess(intake.home(), event.dump()).finish();
        EXPECT_EQ(ended.status, 0);
      }
    });
  }
  for (auto& t : clients) t.join();
  // All clients are joined first, so every hook line was sent before the marker line and is
  // handled ahead of it.
  ASSERT_TRUE(intake.settle());
  // 50 clients with 20 runs make 1000 broadcasts, one for each event. The marker line names an
  // unknown session, changes nothing and so adds none.
  EXPECT_EQ(intake.log().broadcasts(), static_cast<size_t>(kClients * kEach));
  for (int c = 0; c < kClients; ++c) {
    auto shown = intake.log().shown("client-" + std::to_string(c));
    // Stops the test on a wrong count, since the loop below indexes the list up to kEach.
    ASSERT_EQ(shown.size(), static_cast<size_t>(kEach)) << "client " << c;
    for (int i = 0; i < kEach; ++i) {
      EXPECT_NE(shown[i].find("step-" + std::to_string(100 + i)), std::string::npos) << shown[i];
    }
  }
}

}  // namespace
}  // namespace pebbbblers
