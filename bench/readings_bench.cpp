// The readings worker tallies each busy repository at most once in 3 s, so a
// tally's cost decides how stale the counts get; the line handler offers it
// a request after every line of a working session and must pay next to
// nothing when the worker is busy and the offer is dropped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/intake/line_handler.hpp"
#include "app/repo/branch_tally.hpp"
#include "app/repo/readings_worker.hpp"
#include "bench/scratch.hpp"
#include "core/child_process.hpp"

using namespace pebbbblers;

namespace {

void git(const std::string& repo, std::vector<std::string> args) {
  ChildCommand c;
  c.program = "git";
  c.args = {"-C", repo};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.env = {{"GIT_AUTHOR_NAME", "Bench"},
           {"GIT_AUTHOR_EMAIL", "bench@example.com"},
           {"GIT_COMMITTER_NAME", "Bench"},
           {"GIT_COMMITTER_EMAIL", "bench@example.com"}};
  c.deadline = std::chrono::minutes(5);
  auto r = run_child(c);
  if (!r.ok() || !r->success()) {
    std::fprintf(stderr, "git %s failed\n", args.empty() ? "" : args[0].c_str());
    std::abort();
  }
}

std::string lines(int n, const std::string& word) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

// 10,000 files in 100 folders; a branch that changed 500 of them, and 20
// uncommitted edits on top.
struct BigRepo {
  bench_support::Scratch scratch;
  std::string root = scratch.root + "/repo";

  BigRepo() {
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    std::filesystem::create_directories(root);
    git(root, {"init", "-q", "-b", "main"});
    for (int i = 0; i < 10000; ++i) write(i, lines(20, "line"));
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "start"});
    git(root, {"checkout", "-q", "-b", "feature"});
    for (int i = 0; i < 500; ++i) write(i * 20, lines(18, "line") + "changed\nchanged\nadded\n");
    git(root, {"commit", "-q", "-a", "-m", "work"});
    for (int i = 0; i < 20; ++i) write(i * 20 + 1, lines(20, "line") + "edit\n");
  }
  void write(int i, const std::string& text) const {
    std::string folder = root + "/d" + std::to_string(i % 100);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/f" + std::to_string(i) + ".txt") << text;
  }
};

BigRepo& big_repo() {
  static BigRepo repo;
  return repo;
}

void BM_TallyTenThousandFilesFiveHundredChanged(benchmark::State& state) {
  BigRepo& repo = big_repo();
  for (auto _ : state) {
    auto reading = branch_tally(repo.root);
    if (!reading || reading->insertions != 1520) state.SkipWithError("unexpected reading");
    benchmark::DoNotOptimize(reading);
  }
}
BENCHMARK(BM_TallyTenThousandFilesFiveHundredChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

struct NullBroadcaster : Broadcaster {
  void broadcast_snapshot(std::vector<SessionView> entries) override { benchmark::DoNotOptimize(entries); }
  Result<void> emit_to_all(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

// A pass of a burst: roots cached, the repository tallied less than 3 s ago.
// No git runs at all.
void BM_PassWithinTheThreeSeconds(benchmark::State& state) {
  BigRepo& repo = big_repo();
  ReadingsHandles h;
  h.app = make_app_state(std::make_shared<NullBroadcaster>(), make_registry(repo.scratch.root, std::nullopt));
  h.repos = make_repo_cache();
  size_t git_runs = 0;
  h.git = [&git_runs](const std::string& folder, const std::vector<std::string>& args) {
    ++git_runs;
    return run_git(folder, args);
  };
  ReadingsRequest request;
  for (int i = 0; i < 8; ++i) request.push_back(ReadingTarget{repo.root + "/d" + std::to_string(i), i % 2 == 0});
  readings_pass(h, request);
  size_t after_first = git_runs;
  for (auto _ : state) readings_pass(h, request);
  state.counters["git_runs_after_first_pass"] = static_cast<double>(git_runs - after_first);
}
BENCHMARK(BM_PassWithinTheThreeSeconds)->Unit(benchmark::kMicrosecond);

// The line handler's offer while the worker is busy: the request is built
// anyway (it lists the sessions under the lock), so what the drop adds is
// the channel's lock and freeing the list.
void BM_DroppedOffer(benchmark::State& state) {
  auto [sender, receiver] = ReadingsChannel::make();
  ReadingsRequest request;
  for (int64_t i = 0; i < state.range(0); ++i) {
    request.push_back(ReadingTarget{"/home/someone/projects/app-" + std::to_string(i) + "/src", i == 0});
  }
  for (auto _ : state) {
    ReadingsRequest copy = request;
    auto offer = sender.try_offer(std::move(copy));
    if (offer != ReadingsChannel::Offer::Busy) state.SkipWithError("offer not dropped");
    benchmark::DoNotOptimize(offer);
  }
}
BENCHMARK(BM_DroppedOffer)->Arg(1)->Arg(8)->Arg(32);

// The same list copied and freed without any channel, to tell the offer's
// own share apart.
void BM_RequestCopyOnly(benchmark::State& state) {
  ReadingsRequest request;
  for (int64_t i = 0; i < state.range(0); ++i) {
    request.push_back(ReadingTarget{"/home/someone/projects/app-" + std::to_string(i) + "/src", i == 0});
  }
  for (auto _ : state) {
    ReadingsRequest copy = request;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RequestCopyOnly)->Arg(1)->Arg(8)->Arg(32);

}  // namespace
