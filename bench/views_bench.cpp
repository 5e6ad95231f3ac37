// The model takes the whole view list before and after every hook event, so
// building and comparing it is on the path of every agent tool call.
#include <benchmark/benchmark.h>

#include "core/bubbles.hpp"
#include "core/views.hpp"

using namespace pebbbblers;

namespace {

Sessions busy_sessions(int count) {
  Sessions sessions;
  for (int i = 0; i < count; ++i) {
    const std::string id = "3f2b8c1e-0000-4a6b-9d1e-" + std::to_string(100000000000 + i);
    const std::string dir = "/home/user/.claude-" + std::to_string(i % 3);
    remember_config_dir(sessions, dir);
    Session& s = session_entry(sessions, id);
    s.config_dir = dir;
    s.cwd = "/home/user/projects/some-project-" + std::to_string(i);
    s.state = SessionState::Working;
    s.bubble = Line{"Bash: cargo test --workspace --all-features", false, false};
    s.model = "claude-opus-4-1-20250805";
    s.context_tokens = 123456;
    s.claude_pid = 4242;
    for (int k = 0; k < 4; ++k) {
      Subagent sub;
      sub.tool_use_id = "toolu_01ABCDEFGHIJKLMNOPQRSTU" + std::to_string(k);
      sub.agent_id = "a" + std::to_string(k);
      sub.subagent_type = "general-purpose";
      sub.task = "Find every caller of the session reader";
      sub.bubble = Line{"Grep: \"session_entry\" in core", false, false};
      s.subagents.push_back(sub);
    }
  }
  return sessions;
}

void BM_ListSessionViews(benchmark::State& state) {
  const Sessions sessions = busy_sessions(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(list_session_views(sessions));
}
BENCHMARK(BM_ListSessionViews)->Arg(1)->Arg(8)->Arg(32);

void BM_BeforeAfterCompare(benchmark::State& state) {
  const Sessions sessions = busy_sessions(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto before = list_session_views(sessions);
    auto after = list_session_views(sessions);
    benchmark::DoNotOptimize(views_changed(before, after));
  }
}
BENCHMARK(BM_BeforeAfterCompare)->Arg(1)->Arg(8)->Arg(32);

void BM_SessionViewJson(benchmark::State& state) {
  const Sessions sessions = busy_sessions(8);
  const auto views = list_session_views(sessions);
  for (auto _ : state) {
    nlohmann::ordered_json j = views;
    benchmark::DoNotOptimize(j.dump());
  }
}
BENCHMARK(BM_SessionViewJson);

void BM_WaitingBubbleLine(benchmark::State& state) {
  Session s;
  s.id = "s";
  s.waiting_on_subagents = true;
  s.subagents.resize(3);
  s.waiting_picker = start_picker("s", 1766349000000ull);
  s.waiting_picker.step = 7;
  for (auto _ : state) benchmark::DoNotOptimize(bubble_line(s));
}
BENCHMARK(BM_WaitingBubbleLine);

}  // namespace
