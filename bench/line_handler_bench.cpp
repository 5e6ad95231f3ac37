// The socket server thread runs the line handler for every hook event of
// every agent, one line at a time; its cost bounds how fast events reach the
// overlay. Measured here without the socket and, apart from the last case,
// without transcript reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/line_handler.hpp"
#include "app/setups/registry.hpp"

using namespace pebbbblers;

namespace {

struct NullBroadcaster : Broadcaster {
  size_t count = 0;
  void broadcast_snapshot(std::vector<SessionView> entries) override {
    count += entries.size();
    benchmark::DoNotOptimize(entries);
  }
  Result<void> emit_to_all(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

// A home with a project folder, so the entries' path lookups see real folders.
struct Home {
  std::filesystem::path path;
  Home() {
    char tmpl[] = "/tmp/pebbbblers-line-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
    std::filesystem::create_directories(path / "projects" / "app");
    std::filesystem::create_directories(path / ".claude");
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct Rig {
  Home home;
  Guarded<Sessions> sessions{"sessions"};
  Guarded<Registry> registry{"registry", make_registry(home.path.string(), std::nullopt)};
  std::shared_ptr<WaitingHooks> waiting = make_waiting_hooks();
  std::pair<ReadingsChannel::Sender, ReadingsChannel::Receiver> readings = ReadingsChannel::make();
  NullBroadcaster broadcaster;
  ServerContext ctx{sessions, *waiting, readings.first, registry, broadcaster};

  std::string line(const std::string& session, const char* name, const std::string& extra, std::uint64_t at,
                   const std::string& transcript = "") const {
    std::string out = R"({"v":1,"configDir":")" + (home.path / ".claude").string() +
                      R"(","pids":[{"pid":4242,"name":"claude"},{"pid":100,"name":"bash"}],)"
                      R"("termEnv":{"CLAUDE_PID":"4242","TERM_PROGRAM":"kitty"},"receivedAtMs":)" +
                      std::to_string(at) + R"(,"event":{"session_id":")" + session + "\",";
    if (!transcript.empty()) out += R"("transcript_path":")" + transcript + "\",";
    out += R"("cwd":")" + (home.path / "projects" / "app").string() +
           R"(","permission_mode":"default","hook_event_name":")" + name + "\"" + extra + "}}\n";
    return out;
  }
  void handle(std::string text) { handle_line(ctx, IncomingLine{std::move(text), UniqueFd()}); }

  // `count` sessions mid-turn, as a busy desktop has them.
  void start_sessions(int count) {
    for (int i = 0; i < count; ++i) {
      handle(line(session_id(i), "UserPromptSubmit", R"(,"prompt":"fix the failing tests")", 1766300000000));
    }
  }
  static std::string session_id(int i) { return "9a701d8e-1b0b-4d16-8a7a-" + std::to_string(100000000000 + i); }
};

std::string tool_extra(const std::string& command) {
  return R"(,"tool_name":"Bash","tool_input":{"command":")" + command +
         R"(","description":"Run the tests"},"tool_use_id":"toolu_01ABCDEFGHIJKLMNOPQRSTUV")";
}

// A tool call whose line differs from the last one: decode, apply, one
// entries rebuild and one broadcast, among `range(0)` live sessions.
void BM_HandlePreToolUse(benchmark::State& state) {
  Rig rig;
  rig.start_sessions(static_cast<int>(state.range(0)));
  const std::string id = Rig::session_id(0);
  const std::string lines[2] = {rig.line(id, "PreToolUse", tool_extra("cargo test --workspace"), 1766300001000),
                                rig.line(id, "PreToolUse", tool_extra("cargo clippy --all"), 1766300001000)};
  size_t i = 0;
  for (auto _ : state) rig.handle(lines[i++ & 1]);
  benchmark::DoNotOptimize(rig.broadcaster.count);
}
BENCHMARK(BM_HandlePreToolUse)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// A tool's end that changes nothing shown: no rebuild, no broadcast.
void BM_HandleUnchangedPostToolUse(benchmark::State& state) {
  Rig rig;
  rig.start_sessions(static_cast<int>(state.range(0)));
  const std::string line = rig.line(Rig::session_id(0), "PostToolUse", tool_extra("cargo test"), 1766300001000);
  rig.handle(line);
  for (auto _ : state) rig.handle(line);
}
BENCHMARK(BM_HandleUnchangedPostToolUse)->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);

// A line that is dropped: decoding fails, nothing is locked.
void BM_HandleMalformedLine(benchmark::State& state) {
  Rig rig;
  const std::string line = R"({"v":1,"configDir":"/home/u/.claude","receivedAtMs":"soon","event":{}})" "\n";
  // Each drop is logged; keep the figures readable.
  int saved = ::dup(2);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, 2);
  for (auto _ : state) rig.handle(line);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(null);
}
BENCHMARK(BM_HandleMalformedLine)->Unit(benchmark::kMicrosecond);

// For comparison: the same tool call when the event names a transcript, so
// the handler reads its newest usage line outside the lock.
void BM_HandlePreToolUseWithTranscript(benchmark::State& state) {
  Rig rig;
  const std::string transcript = (rig.home.path / "t.jsonl").string();
  {
    std::ofstream out(transcript);
    for (int i = 0; i < 200; ++i) {
      out << R"({"type":"user","isSidechain":false,"message":{"role":"user","content":"step )" << i << "\"}}\n";
      out << R"({"type":"assistant","isSidechain":false,"message":{"model":"claude-opus-4-5","role":"assistant",)"
             R"("usage":{"input_tokens":12,"cache_creation_input_tokens":400,"cache_read_input_tokens":21000,)"
             R"("output_tokens":90}}})"
          << "\n";
    }
  }
  const std::string id = Rig::session_id(0);
  const std::string lines[2] = {
      rig.line(id, "PreToolUse", tool_extra("cargo test --workspace"), 1766300001000, transcript),
      rig.line(id, "PreToolUse", tool_extra("cargo clippy --all"), 1766300001000, transcript)};
  size_t i = 0;
  for (auto _ : state) rig.handle(lines[i++ & 1]);
}
BENCHMARK(BM_HandlePreToolUseWithTranscript)->Unit(benchmark::kMicrosecond);

}  // namespace
