// The overlay side of every change: one broadcast (plan, window set, one
// snapshot text per window) and the supervisor's 50 ms pass.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/overlay/broadcaster.hpp"
#include "app/overlay/snapshot.hpp"
#include "app/overlay/supervisor.hpp"
#include "bench/scratch.hpp"
#include "core/views.hpp"

using namespace pebbbblers;

namespace {

// Answers at once, as a shell whose main thread is idle would; the payload
// text is taken as it is.
class QuietShell : public Shell {
 public:
  std::vector<MonitorInfo> monitor_list;
  // A running total over every window and broadcast, never reset; BM_Broadcast divides it by the
  // iterations.
  std::size_t bytes_sent = 0;
  bool on_main_thread() const override { return true; }
  // Runs the job inside the call, and so does post. A job therefore finishes before the caller
  // goes on, and it must not take a non-recursive lock the caller still holds.
  Result<void> run_on_main(std::function<void()> job) override {
    job();
    return {};
  }
  Result<void> post(std::function<void()> job) override {
    job();
    return {};
  }
  Result<void> create_window(const WindowSpec& spec) override {
    labels_.push_back(spec.label);
    return {};
  }
  // The label stays in labels_, so has_window and window_labels go on reporting a window after its
  // close.
  Result<void> close_window(std::string_view) override { return {}; }
  Result<void> set_size(std::string_view, std::uint32_t, std::uint32_t) override { return {}; }
  Result<void> set_position(std::string_view, std::int32_t, std::int32_t) override { return {}; }
  Result<void> show_window(std::string_view) override { return {}; }
  Result<void> hide_window(std::string_view) override { return {}; }
  Result<void> focus_window(std::string_view) override { return {}; }
  Result<void> set_ignore_cursor_events(std::string_view, bool) override { return {}; }
  bool has_window(std::string_view label) const override {
    for (const auto& l : labels_) {
      if (l == label) return true;
    }
    return false;
  }
  std::vector<std::string> window_labels() const override { return labels_; }
  Result<void> emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override { return {}; }
  Result<void> emit_to_all(std::string_view, const nlohmann::ordered_json&) override { return {}; }
  Result<void> emit_json_to(std::string_view, std::string_view, std::string_view payload) override {
    bytes_sent += payload.size();
    return {};
  }
  Result<std::vector<MonitorInfo>> monitors() override { return monitor_list; }
  // The same answer for every window and call, so passes do not differ because of a moving
  // pointer.
  Result<PointerReading> pointer_reading(std::string_view) override { return PointerReading{500, 1000, 0, 30, 1}; }
  void set_dispatcher(std::shared_ptr<CommandDispatcher>) override {}
  void quit() override {}

 private:
  // Begins with a window that is not an overlay, as when the settings page is open.
  std::vector<std::string> labels_ = {"settings"};
};

// Every monitor has the same size and a work area 40 pixels shorter than its geometry (1440
// against 1400). World puts the second at x = 2560, exactly where the first ends.
MonitorInfo monitor(std::string name, std::int32_t x, bool primary) {
  MonitorInfo m;
  m.name = std::move(name);
  m.geometry = {x, 0, 2560, 1440};
  m.work_area = {x, 0, 2560, 1400};
  m.primary = primary;
  return m;
}

// The order of the members matters: the broadcaster is built from shell and states, so both must
// be declared above it. They also outlive the World's own reference to it.
struct World {
  bench_support::Scratch scratch;
  QuietShell shell;
  OverlayStates states = make_overlay_states();
  std::shared_ptr<OverlayBroadcaster> broadcaster = std::make_shared<OverlayBroadcaster>(shell, states);
  SharedAppState app;
  std::vector<SessionView> entries;

  // Fills a Sessions directly instead of handling hook lines, then keeps the resulting views in
  // entries, so building the sessions is not part of any timed loop.
  explicit World(int count) {
    shell.monitor_list = {monitor("DP-1", 0, true), monitor("HDMI-1", 2560, false)};
    const std::string home = scratch.root + "/home";
    app = make_app_state(broadcaster, make_registry(home, std::nullopt));
    broadcaster->attach(app);
    Sessions sessions;
    for (int i = 0; i < count; ++i) {
      // Sessions share five projects and three config folders: session 7 lands in project-2 and
      // .claude-1. The folders are really created, so path lookups find something.
      const std::string project = home + "/src/project-" + std::to_string(i % 5);
      std::filesystem::create_directories(project + "/crates/core");
      const std::string dir = home + "/.claude-" + std::to_string(i % 3);
      std::filesystem::create_directories(dir);
      remember_config_dir(sessions, dir);
      // Adding to a twelve-digit number keeps the last group of the id at a constant length.
      Session& s = session_entry(sessions, "3f2b8c1e-0000-4a6b-9d1e-" + std::to_string(100000000000 + i));
      s.config_dir = dir;
      s.cwd = project + "/crates/core";
      s.state = SessionState::Working;
      s.bubble = Line{"Bash: cargo test --workspace --all-features", false, false};
      s.model = "claude-opus-4-1-20250805";
      s.context_tokens = 123456;
      s.claude_pid = 4242;
      for (int k = 0; k < 3; ++k) {
        Subagent sub;
        sub.tool_use_id = "toolu_01ABCDEFGHIJKLMNOPQRSTU" + std::to_string(k);
        sub.agent_id = "a" + std::to_string(k);
        sub.subagent_type = "general-purpose";
        sub.task = "Find every caller of the session reader";
        sub.bubble = Line{"Grep: \"session_entry\" in core", false, false};
        s.subagents.push_back(sub);
      }
      // Odd sessions pin their project to the second monitor. The key is the project, not the
      // session: with 4 sessions projects 1 and 3 are pinned, while with 32 all five are, since
      // session 5 pins project-0 and session 9 project-4. With one session nothing is pinned.
      if (i % 2 == 1) {
        app->prefs.lock()->screens.insert_or_assign(project, Stored(screen_from_monitor(shell.monitor_list[1])));
      }
    }
    entries = list_session_views(sessions);
  }
};

void BM_Broadcast(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  // The entries are passed by value, so each iteration also pays for copying the list.
  for (auto _ : state) world.broadcaster->broadcast_snapshot(world.entries);
  state.counters["bytes/broadcast"] =
      benchmark::Counter(static_cast<double>(world.shell.bytes_sent) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Broadcast)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The two parts of a broadcast on their own: the plan and one payload text.
void BM_Plan(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(plan_screens(world.shell, &world.app->prefs, &world.app->registry, world.entries));
  }
}
BENCHMARK(BM_Plan)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// Writes one text with all the entries, whatever monitor their projects are pinned to.
void BM_SnapshotText(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(write_snapshot_json(world.entries));
}
BENCHMARK(BM_SnapshotText)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The argument is the number of hit boxes per overlay window; the sessions stay at 4. With 0, no
// boxes are set at all.
void BM_SupervisorPass(benchmark::State& state) {
  World world(4);
  OverlaySupervisor supervisor({&world.shell, world.states, world.app});
  // Must come before the loop over the overlay windows, which would otherwise have none to give
  // boxes to.
  world.broadcaster->broadcast_snapshot(world.entries);
  const auto start = OverlaySupervisor::Clock::now();
  supervisor.pass(start);  // the re-plan; the passes below are the 50 ms ones
  for (const auto& [key, label] : list_overlay_windows(world.states)) {
    if (state.range(0) > 0) {
      std::vector<Rect> boxes;
      // Boxes are spaced 100 apart and 48 wide, so they never overlap: 8 of them start at 0 to
      // 700, 32 at 0 to 3100.
      for (int i = 0; i < state.range(0); ++i) boxes.push_back({100.0 * i, 20, 48, 48});
      world.states.hit_boxes->set(label, boxes);
    }
  }
  // Each timed pass gets the same instant, 50 ms after the first. Time never moves on for the
  // supervisor, so a long run does not drift into another re-plan.
  for (auto _ : state) supervisor.pass(start + std::chrono::milliseconds(50));
}
BENCHMARK(BM_SupervisorPass)->Arg(0)->Arg(8)->Arg(32);

}  // namespace
