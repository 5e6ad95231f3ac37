// Every hook event of every agent passes through decoding and apply_event
// while the line handler holds the sessions lock.
#include <benchmark/benchmark.h>

#include <string>

#include "core/apply.hpp"
#include "core/envelope.hpp"

using namespace pebbbblers;

namespace {

std::string line_for(const std::string& session_id, const char* name, const std::string& extra,
                     std::uint64_t now) {
  return R"({"v":1,"agent":"claude-code","configDir":"/home/u/.claude",)"
         R"("pids":[{"pid":4242,"name":"claude"},{"pid":100,"name":"bash"}],)"
         R"("termEnv":{"CLAUDE_PID":"4242","TERM_PROGRAM":"kitty"},"receivedAtMs":)" +
         std::to_string(now) + R"(,"event":{"session_id":")" + session_id +
         R"(","transcript_path":"/home/u/.claude/projects/-home-u/)" + session_id +
         R"(.jsonl","cwd":"/home/u/projects/app","permission_mode":"default","hook_event_name":")" + name +
         "\"" + extra + "}}";
}

Sessions sessions_with(int count, std::uint64_t now) {
  Sessions sessions;
  for (int i = 0; i < count; ++i) {
    const std::string id = "9a701d8e-1b0b-4d16-8a7a-" + std::to_string(100000000000 + i);
    auto e = decode_envelope(line_for(id, "UserPromptSubmit", R"(,"prompt":"fix the tests")", now));
    apply_event(sessions, *e);
  }
  return sessions;
}

const std::string kToolExtra =
    R"(,"tool_name":"Bash","tool_input":{"command":"cargo test --workspace 2>&1 | tail -20",)"
    R"("description":"Run the tests"},"tool_use_id":"toolu_01ABCDEFGHIJKLMNOPQRSTUV")";

void BM_DecodeEnvelope(benchmark::State& state) {
  const std::string line = line_for("9a701d8e-1b0b-4d16-8a7a-bb11b47508b8", "PreToolUse", kToolExtra,
                                    1766300000000);
  for (auto _ : state) {
    auto probe = decode_version_probe(line);
    auto e = decode_envelope(line);
    benchmark::DoNotOptimize(probe);
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DecodeEnvelope);

// A tool line of one session among `range(0)` live ones.
void BM_ApplyPreToolUse(benchmark::State& state) {
  std::uint64_t now = 1766300000000;
  Sessions sessions = sessions_with(static_cast<int>(state.range(0)), now);
  const std::string id = sessions.sessions.begin()->first;
  auto read = decode_envelope(line_for(id, "PreToolUse", kToolExtra, now));
  Envelope envelope = *read;
  for (auto _ : state) {
    envelope.received_at_ms = ++now;
    benchmark::DoNotOptimize(apply_event(sessions, envelope));
  }
}
BENCHMARK(BM_ApplyPreToolUse)->Arg(1)->Arg(8)->Arg(32);

}  // namespace
