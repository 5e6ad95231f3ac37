// The socket server thread runs the line handler for every hook event of
// every agent, one line at a time; its cost bounds how fast events reach the
// overlay. Measured here without the socket and, apart from the last case,
// without transcript reads.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/intake/line_handler.hpp"
#include "app/setups/commands.hpp"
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
  NullBroadcaster broadcaster;
  AppState state{borrowed_broadcaster(broadcaster), make_registry(home.path.string(), std::nullopt)};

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
  void handle(std::string text) { handle_line(state, IncomingLine{std::move(text), UniqueFd()}); }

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

// The tool call among 32 sessions while another thread saves the setup's
// settings file in a loop (each save writes and flushes the file twice):
// the handler's own time per line, as percentiles, must not carry a flush.
void BM_HandlePreToolUseBesideSaves(benchmark::State& state) {
  Rig rig;
  rig.start_sessions(32);
  const std::string claude = (rig.home.path / ".claude").string();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> saves{0};
  std::thread saver([&] {
    SettingsPatch a, b;
    a.sound = true;
    b.sound = false;
    for (bool flip = false; !stop.load(std::memory_order_relaxed); flip = !flip) {
      if (save_setup(rig.state, claude, flip ? a : b, flip ? b : a)) saves.fetch_add(1, std::memory_order_relaxed);
    }
  });
  const std::string id = Rig::session_id(0);
  const std::string lines[2] = {rig.line(id, "PreToolUse", tool_extra("cargo test --workspace"), 1766300001000),
                                rig.line(id, "PreToolUse", tool_extra("cargo clippy --all"), 1766300001000)};
  std::vector<double> micros;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    rig.handle(lines[i++ & 1]);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  stop = true;
  saver.join();
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.empty() ? 0.0 : micros.back();
  state.counters["saves"] = static_cast<double>(saves.load());
}
BENCHMARK(BM_HandlePreToolUseBesideSaves)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
