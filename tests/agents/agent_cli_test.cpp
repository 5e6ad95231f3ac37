// The real Claude Code, Codex and Gemini CLIs, run offline against scripted
// model APIs on loopback: after connecting, each still loads its settings
// and runs `pebbbblers hook` for the events of one turn, which reach the
// app's intake; after disconnecting it runs none, and the file is as before.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/intake/answers.hpp"
#include "app/install/claude_speech.hpp"
#include "app/install/connect.hpp"
#include "app/install/speech.hpp"
#include "app/install/file_access.hpp"
#include "app/intake/line_handler.hpp"
#include "app/intake/listener.hpp"
#include "app/state.hpp"
#include "app/intake/socket_server.hpp"
#include "core/child_process.hpp"
#include "core/asks.hpp"
#include "core/subagents.hpp"
#include "tests/agents/scripted_codex.hpp"
#include "tests/missing_dependency.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAgents = PEBBBBLERS_AGENTS_DIR;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

#define REQUIRE_CLI(var, name)                                                                   \
  std::string var##_why;                                                                         \
  const std::optional<std::string> var = testing_support::installed_agent_cli(kAgents, name, var##_why); \
  if (!var) MISSING_DEPENDENCY("the " name " CLI could not be installed from npm: " << var##_why)

// The app's intake on the test's socket, noting each envelope it takes, with
// every permission request answered Allow as soon as it is held.
struct Intake {
  struct State {
    SharedAppState app;
    std::mutex m;
    std::vector<ordered_json> envelopes;
    std::atomic<bool> answering{true};
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  explicit Intake(const std::string& home) {
    state->app = make_app_state(nullptr, make_registry(home, std::nullopt));
    auto listener = open_hook_listener();
    EXPECT_TRUE(listener.has_value()) << "no listener";
    if (!listener) return;
    auto s = state;
    std::thread([s, l = std::move(*listener)]() mutable {
      serve_hook_socket(
          [s](IncomingLine incoming) {
            auto envelope = ordered_json::parse(incoming.line, nullptr, false);
            {
              std::lock_guard<std::mutex> g(s->m);
              s->envelopes.push_back(envelope);
            }
            handle_line(*s->app, std::move(incoming));
          },
          std::move(l));
    }).detach();
    std::thread([s] {
      while (s->answering) {
        std::set<std::uint64_t> ids;
        {
          auto sessions = s->app->sessions.lock();
          ids = open_ask_ids(*sessions);
        }
        for (std::uint64_t id : ids) answer_ask(*s->app, id, Reply{Decision::Allow, {}});
        std::this_thread::sleep_for(10ms);
      }
    }).detach();
  }
  ~Intake() { state->answering = false; }

  // The event names taken since the last call, in order, once `wanted` have
  // all come (hooks still in flight are waited for) or the limit has passed.
  std::vector<std::string> take_events(const std::string& config_dir, std::vector<std::string> wanted = {},
                                       std::chrono::milliseconds limit = 1500ms) {
    // Nothing wanted: whatever comes within the limit.
    if (wanted.empty()) std::this_thread::sleep_for(limit);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !wanted.empty()) {
      {
        std::lock_guard<std::mutex> g(state->m);
        std::erase_if(wanted, [&](const std::string& name) {
          return std::any_of(state->envelopes.begin(), state->envelopes.end(), [&](const ordered_json& e) {
            return e["event"].value("hook_event_name", "") == name;
          });
        });
      }
      if (!wanted.empty()) std::this_thread::sleep_for(20ms);
    }
    std::lock_guard<std::mutex> g(state->m);
    std::vector<std::string> names;
    for (const ordered_json& e : state->envelopes) {
      EXPECT_EQ(e.value("configDir", ""), config_dir);
      names.push_back(e["event"].value("hook_event_name", "?"));
    }
    state->envelopes.clear();
    return names;
  }
  std::vector<std::string> session_folders() {
    auto sessions = state->app->sessions.lock();
    std::vector<std::string> out;
    for (const auto& [id, s] : sessions->sessions) out.push_back(s.config_dir);
    return out;
  }
};

// The scripted model API: one shell call running `command`, then "Done.".
class ScriptedApi {
 public:
  ScriptedApi(const std::string& wire, const std::string& command) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = std::string(PEBBBBLERS_SOURCE_DIR) + "/tests/agents/scripted_api.py";
    std::vector<std::string> args = {"python3", script, wire, command};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      pid_ = -1;
      return;
    }
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    port_ = line;
  }
  ~ScriptedApi() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string url() const { return "http://127.0.0.1:" + port_; }
  bool ok() const { return pid_ > 0 && !port_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

struct Home {
  std::string home;
  std::unique_ptr<Intake> intake;
  Guarded<Registry> registry;

  static std::string make_home() {
    char tmpl[] = "/tmp/pebbbblers-agents-XXXXXX";
    return fs::canonical(::mkdtemp(tmpl)).string();
  }
  Home() : home(make_home()), registry("registry", make_registry(home, std::nullopt)) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PEBBLERS_SOCKET", "t.sock", 1);
    fs::create_directories(home + "/work");
    intake = std::make_unique<Intake>(home);
  }
  ~Home() {
    intake.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // Runs an agent CLI in the work folder with only the environment given.
  ChildOutput run(const std::string& program, const std::vector<std::string>& args,
                  std::vector<std::string> env) {
    ChildCommand command;
    command.program = "/usr/bin/env";
    command.args = {"-i", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home, "PEBBLERS_SOCKET=t.sock",
                    "TERM=dumb", "NO_COLOR=1"};
    command.args.insert(command.args.end(), env.begin(), env.end());
    command.args.push_back(program);
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.working_dir = home + "/work";
    command.deadline = 150s;
    auto ran = run_child(command);
    if (!ran) {
      ADD_FAILURE() << program << " did not finish: " << ran.error().message;
      return ChildOutput{};
    }
    return *ran;
  }
};

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

TEST(RealClaudeCode, ConnectedHooksRunForEveryEventOfATurnAndNoneOnceDisconnected) {
  REQUIRE_CLI(claude, "claude");
  Home h;
  const std::string folder = h.home + "/.claude";
  fs::create_directories(folder + "/projects");
  // The user's own settings, in the layout the app writes, so the file comes
  // back byte for byte.
  const ordered_json user = {{"cleanupPeriodDays", 30}, {"permissions", {{"deny", {"WebFetch"}}}}};
  const std::string original = write_json_pretty(user);
  write_text(folder + "/settings.json", original);

  auto connected = connect_setup_with(h.registry, folder, PEBBBBLERS_EXE);
  ASSERT_TRUE(connected.ok()) << connected.error();
  ASSERT_EQ(*connected, "connected");

  auto turn = [&](const std::string& marker) {
    ScriptedApi api("messages", "touch " + marker);
    EXPECT_TRUE(api.ok());
    return h.run(*claude, {"-p", "Touch the marker file."},
                 {"CLAUDE_CONFIG_DIR=" + folder, "ANTHROPIC_BASE_URL=" + api.url(), "ANTHROPIC_API_KEY=sk-test",
                  "DISABLE_AUTOUPDATER=1", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"});
  };
  ChildOutput ran = turn("marker");
  EXPECT_TRUE(ran.success()) << ran.out << ran.err;
  EXPECT_EQ(ran.err.find("settings"), std::string::npos) << ran.err;
  // Our hooks answered the permission request, so the command really ran.
  EXPECT_TRUE(fs::exists(h.home + "/work/marker")) << ran.out;
  const std::vector<std::string> wanted = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest",
                                           "PostToolUse",  "Stop",             "SessionEnd"};
  const auto events = h.intake->take_events(folder, wanted);
  for (const std::string& name : wanted) {
    EXPECT_TRUE(has(events, name)) << name << " missing from: " << joined(events);
  }
  EXPECT_EQ(h.intake->session_folders(), std::vector<std::string>{folder});

  auto off = disconnect_setup_with(h.registry, folder, PEBBBBLERS_EXE, std::string_view(PEBBBBLERS_EXE));
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(*off, "notConnected");
  EXPECT_EQ(read_text(folder + "/settings.json"), original);
  ran = turn("second");
  EXPECT_TRUE(ran.success()) << ran.out << ran.err;
  EXPECT_EQ(h.intake->take_events(folder), std::vector<std::string>{});
}

TEST(RealCodex, RunsOurHooksOnlyOnceTrustedAndNoneOnceDisconnected) {
  REQUIRE_CLI(codex, "codex");
  Home h;
  const std::string folder = h.home + "/.codex";
  fs::create_directories(folder + "/sessions");
  // A hook of the user's own, which must keep running.
  const ordered_json user = {
      {"hooks",
       {{"Stop", ordered_json::array({{{"hooks", ordered_json::array({{{"type", "command"},
                                                                       {"command", "touch user-stop"},
                                                                       {"timeout", 5}}})}}})}}}};
  const std::string original = write_json_pretty(user);
  write_text(folder + "/hooks.json", original);
  write_text(folder + "/config.toml", testing_support::scripted_codex_config("http://127.0.0.1:1"));

  auto connected = connect_setup_with(h.registry, folder, PEBBBBLERS_EXE);
  ASSERT_TRUE(connected.ok()) << connected.error();
  ASSERT_EQ(*connected, "connected");

  auto turn = [&](bool trusted, const std::string& marker) {
    ScriptedApi api("responses", "touch " + marker);
    EXPECT_TRUE(api.ok());
    write_text(folder + "/config.toml", testing_support::scripted_codex_config(api.url()));
    std::vector<std::string> args = {"exec", "--skip-git-repo-check"};
    if (trusted) args.push_back("--dangerously-bypass-hook-trust");
    args.push_back("Touch the marker file.");
    return h.run(*codex, args, {"CODEX_HOME=" + folder, "SCRIPTED_API_KEY=dummy"});
  };
  // Nobody has trusted the entries in Codex yet: it runs none of them.
  ChildOutput ran = turn(false, "untrusted");
  EXPECT_TRUE(ran.success()) << ran.out << ran.err;
  EXPECT_TRUE(fs::exists(h.home + "/work/untrusted"));
  EXPECT_EQ(h.intake->take_events(folder), std::vector<std::string>{});

  ran = turn(true, "trusted");
  EXPECT_TRUE(ran.success()) << ran.out << ran.err;
  EXPECT_EQ(ran.err.find("hooks.json"), std::string::npos) << ran.err;
  const std::vector<std::string> wanted = {"SessionStart", "UserPromptSubmit", "PreToolUse",
                                           "PostToolUse",  "Stop",             "SessionEnd"};
  const auto events = h.intake->take_events(folder, wanted);
  for (const std::string& name : wanted) {
    EXPECT_TRUE(has(events, name)) << name << " missing from: " << joined(events);
  }
  EXPECT_EQ(h.intake->session_folders(), std::vector<std::string>{folder});
  EXPECT_TRUE(fs::exists(h.home + "/work/user-stop"));

  auto off = disconnect_setup_with(h.registry, folder, PEBBBBLERS_EXE, std::string_view(PEBBBBLERS_EXE));
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(*off, "notConnected");
  EXPECT_EQ(read_text(folder + "/hooks.json"), original);
  ran = turn(true, "after");
  EXPECT_TRUE(ran.success()) << ran.out << ran.err;
  EXPECT_EQ(h.intake->take_events(folder), std::vector<std::string>{});
}

TEST(RealGemini, ConnectedHooksRunThroughTheIntakeAndNoneOnceDisconnected) {
  REQUIRE_CLI(gemini, "gemini");
  Home h;
  const std::string folder = h.home + "/.gemini";
  fs::create_directories(folder + "/tmp");
  const ordered_json user = {{"security", {{"auth", {{"selectedType", "gemini-api-key"}}}}},
                             {"general", {{"enableAutoUpdate", false}}}};
  const std::string original = write_json_pretty(user);
  write_text(folder + "/settings.json", original);

  auto connected = connect_setup_with(h.registry, folder, PEBBBBLERS_EXE);
  ASSERT_TRUE(connected.ok()) << connected.error();
  ASSERT_EQ(*connected, "connected");

  auto turn = [&](const std::string& marker) {
    ScriptedApi api("gemini", "touch " + marker);
    EXPECT_TRUE(api.ok());
    return h.run(*gemini, {"-m", "gemini-2.5-flash", "--yolo", "--skip-trust", "-p", "Touch the marker file."},
                 {"GEMINI_API_KEY=dummy", "GOOGLE_GEMINI_BASE_URL=" + api.url()});
  };
  ChildOutput ran = turn("marker");
  EXPECT_TRUE(ran.success()) << ran.out << ran.err;
  EXPECT_EQ(ran.err.find("settings.json"), std::string::npos) << ran.err;
  EXPECT_TRUE(fs::exists(h.home + "/work/marker"));
  // In the app's names; Gemini's automatic PreCompress never arrives.
  const std::vector<std::string> wanted = {"SessionStart", "UserPromptSubmit", "PreToolUse",
                                           "PostToolUse",  "Stop",             "SessionEnd"};
  const auto events = h.intake->take_events(folder, wanted);
  for (const std::string& name : wanted) {
    EXPECT_TRUE(has(events, name)) << name << " missing from: " << joined(events);
  }
  EXPECT_FALSE(has(events, "PreCompact")) << joined(events);
  EXPECT_EQ(h.intake->session_folders(), std::vector<std::string>{folder});

  auto off = disconnect_setup_with(h.registry, folder, PEBBBBLERS_EXE, std::string_view(PEBBBBLERS_EXE));
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(*off, "notConnected");
  EXPECT_EQ(read_text(folder + "/settings.json"), original);
  ran = turn("second");
  EXPECT_TRUE(ran.success()) << ran.out << ran.err;
  EXPECT_EQ(h.intake->take_events(folder), std::vector<std::string>{});
}

// The entry's command line, run by the MCP SDK's own client: `say` answers.
void say_through_sdk(Home& h, const ordered_json& entry) {
  const std::string script = std::string(PEBBBBLERS_SOURCE_DIR) + "/tests/agents/say_client.mjs";
  ordered_json line = {{"command", entry["command"]}, {"args", entry["args"]}};
  ChildOutput ran = h.run("/usr/bin/env", {"node", script, kAgents, line.dump()}, {});
  ASSERT_TRUE(ran.success()) << ran.out << ran.err;
  auto said = ordered_json::parse(ran.out, nullptr, false);
  ASSERT_FALSE(said.is_discarded()) << ran.out;
  EXPECT_EQ(said["tools"], ordered_json::array({"say"}));
  EXPECT_EQ(said["said"]["content"][0]["text"], "ok") << ran.out;
}

std::string app_dir_of(const Home& h) { return h.home + "/.config/dev.vombat.pebbbblers"; }

TEST(RealSpeech, ClaudeCodeListsTheServerAndTheSdkCallsSay) {
  REQUIRE_CLI(claude, "claude");
  Home h;
  const std::string folder = h.home + "/.claude";
  fs::create_directories(folder + "/projects");
  fs::create_directories(h.home + "/.local/bin");
  fs::create_symlink(*claude, h.home + "/.local/bin/claude");
  ClaudeSpeechRequest request;
  request.home = h.home;
  request.setup_folder = folder;
  request.program = PEBBBBLERS_EXE;
  request.app_dir = app_dir_of(h);
  request.own_program = std::string(PEBBBBLERS_EXE);
  auto status = install_claude_speech(request);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, SpeechStatus::Connected);
  ChildOutput listed = h.run(*claude, {"mcp", "list"}, {"DISABLE_AUTOUPDATER=1"});
  EXPECT_TRUE(listed.success()) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("pebblers-overlay"), std::string::npos) << listed.out;
  say_through_sdk(h, read_claude_json(folder, h.home)["pebblers-overlay"]);

  request.wanted = false;
  status = install_claude_speech(request);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, SpeechStatus::NotConnected);
  listed = h.run(*claude, {"mcp", "list"}, {"DISABLE_AUTOUPDATER=1"});
  EXPECT_EQ(listed.out.find("pebblers-overlay"), std::string::npos) << listed.out;
}

TEST(RealSpeech, CodexListsTheServerAndTheSdkCallsSay) {
  REQUIRE_CLI(codex, "codex");
  Home h;
  const std::string folder = h.home + "/.codex";
  fs::create_directories(folder + "/sessions");
  const std::string before = "# mine\nmodel = \"o3\"\n\n[mcp_servers.docs]\ncommand = \"true\"\n";
  write_text(folder + "/config.toml", before);
  auto status = install_mcp_entry(folder, PEBBBBLERS_EXE, app_dir_of(h), true, AgentKind::Codex, std::nullopt);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, SpeechStatus::Connected);
  ChildOutput listed = h.run(*codex, {"mcp", "list"}, {"CODEX_HOME=" + folder});
  EXPECT_TRUE(listed.success()) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("pebblers-overlay"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("docs"), std::string::npos) << listed.out;
  auto entry = read_mcp_entry(AgentKind::Codex, folder);
  ASSERT_TRUE(entry.ok());
  say_through_sdk(h, ordered_json{{"command", entry->command}, {"args", entry->args}});

  status = install_mcp_entry(folder, PEBBBBLERS_EXE, app_dir_of(h), false, AgentKind::Codex, std::nullopt);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, SpeechStatus::NotConnected);
  EXPECT_EQ(read_text(folder + "/config.toml"), before + "\n");
}

TEST(RealSpeech, GeminiListsTheServerAndTheSdkCallsSay) {
  REQUIRE_CLI(gemini, "gemini");
  Home h;
  const std::string folder = h.home + "/.gemini";
  fs::create_directories(folder + "/tmp");
  write_text(folder + "/settings.json", write_json_pretty({{"security", {{"auth", {{"selectedType", "gemini-api-key"}}}}}}));
  auto status = install_mcp_entry(folder, PEBBBBLERS_EXE, app_dir_of(h), true, AgentKind::Gemini, std::nullopt);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, SpeechStatus::Connected);
  ChildOutput listed = h.run(*gemini, {"mcp", "list"}, {"GEMINI_API_KEY=dummy"});
  EXPECT_TRUE(listed.success()) << listed.out << listed.err;
  EXPECT_NE((listed.out + listed.err).find("pebblers-overlay"), std::string::npos) << listed.out << listed.err;
  auto root = ordered_json::parse(read_text(folder + "/settings.json"));
  say_through_sdk(h, root["mcpServers"]["pebblers-overlay"]);
}

}  // namespace
}  // namespace pebbbblers
