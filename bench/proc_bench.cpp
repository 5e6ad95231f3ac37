// The cost of reading one process, and of the hook client's ancestry walk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "core/liveness.hpp"
#include "core/proc.hpp"

using namespace pebbbblers;

namespace {

void BM_ReadOneProcess(benchmark::State& state) {
  auto pid = static_cast<std::uint32_t>(::getpid());
  for (auto _ : state) benchmark::DoNotOptimize(read_proc_stat(pid));
}

// From this process up to the top, at most 32 ancestors, as the hook client walks.
void BM_AncestryWalk(benchmark::State& state) {
  std::size_t depth = 0;
  for (auto _ : state) {
    depth = 0;
    auto current = read_proc_stat(static_cast<std::uint32_t>(::getpid()));
    while (current && current->parent && *current->parent != current->pid && depth < 32) {
      current = read_proc_stat(*current->parent);
      if (current) ++depth;
    }
    benchmark::DoNotOptimize(current);
  }
  state.counters["ancestors"] = static_cast<double>(depth);
}

void BM_ProcessAlive(benchmark::State& state) {
  ProcessTable table;
  auto pid = static_cast<std::uint32_t>(::getpid());
  for (auto _ : state) benchmark::DoNotOptimize(process_alive(table, pid));
}

}  // namespace

BENCHMARK(BM_ReadOneProcess);
BENCHMARK(BM_AncestryWalk);
BENCHMARK(BM_ProcessAlive);
