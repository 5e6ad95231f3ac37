// The tick runs four times a second for the life of the app, so an idle pass
// (no sessions, nothing held) must cost next to nothing, and a pass over
// busy sessions that changes nothing must stay far below its 250 ms period.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>

#include "app/tick.hpp"

using namespace pebbbblers;

namespace {

SharedAppState state_with(int sessions) {
  SharedAppState h = make_app_state();
  auto s = h->sessions.lock();
  for (int i = 0; i < sessions; ++i) {
    Session& session = session_entry(*s, "3f2b8c1e-0000-4a6b-9d1e-" + std::to_string(100000000000 + i));
    session.state = SessionState::Working;
    session.bubble = Line{"Bash: cargo test --workspace", false, false};
    session.claude_pid = static_cast<std::uint32_t>(::getpid());
    session.last_event_ms = 1'000;
  }
  return h;
}

// A pass between process checks at a fixed wall time: nothing changes.
void BM_TickPass(benchmark::State& state) {
  SharedAppState h = state_with(static_cast<int>(state.range(0)));
  const auto start = std::chrono::steady_clock::now();
  TickState tick{ProcessTable(), start};
  for (auto _ : state) benchmark::DoNotOptimize(tick_pass(*h, tick, 2'000, start));
}
BENCHMARK(BM_TickPass)->Arg(0)->Arg(10)->Arg(100);

// The pass that also checks every session's process (once per 30 s).
void BM_TickPassWithProcessCheck(benchmark::State& state) {
  SharedAppState h = state_with(static_cast<int>(state.range(0)));
  auto steady = std::chrono::steady_clock::now();
  TickState tick{ProcessTable(), steady};
  for (auto _ : state) {
    steady += std::chrono::seconds(30);
    benchmark::DoNotOptimize(tick_pass(*h, tick, 2'000, steady));
  }
}
BENCHMARK(BM_TickPassWithProcessCheck)->Arg(10);

}  // namespace
