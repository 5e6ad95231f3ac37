// Crafted inputs a hostile repository can put into transcripts, session files
// and hook events. Each runs at n and 8n; linear readers take about 8 times
// as long at 8n (the "BigO" line Google Benchmark fits over both).
#include <benchmark/benchmark.h>

#include <string>

#include "core/recovery.hpp"
#include "core/subagents.hpp"

using namespace pebbbblers;

namespace {

std::string user_line(const std::string& content) {
  return R"({"type":"user","message":{"role":"user","content":"<task-notification>)" + content + R"("}})";
}

std::string repeated(std::string_view piece, std::int64_t n) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out += piece;
  return out;
}

// n opening tags and one closing tag at the end.
void BM_TaskIdsManyOpenOneClose(benchmark::State& state) {
  const std::string line = user_line(repeated("<task-id>", state.range(0)) + "t</task-id>");
  for (auto _ : state) benchmark::DoNotOptimize(task_ids_of_line(line));
  state.SetComplexityN(state.range(0));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

// n opening tags, none closed.
void BM_TaskIdsUnclosed(benchmark::State& state) {
  const std::string line = user_line(repeated("<task-id>", state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(task_ids_of_line(line));
  state.SetComplexityN(state.range(0));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

// One AskUserQuestion with n distinct questions.
void BM_AskQuestionsMany(benchmark::State& state) {
  nlohmann::ordered_json questions = nlohmann::ordered_json::array();
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    questions.push_back({{"question", "Which one, " + std::to_string(i) + "?"},
                         {"options", nlohmann::ordered_json::array({{{"label", "x"}}})}});
  }
  const nlohmann::ordered_json input = {{"questions", questions}};
  for (auto _ : state) benchmark::DoNotOptimize(ask_questions("AskUserQuestion", input));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_AskQuestionsMany)->Arg(2'500)->Arg(20'000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskIdsManyOpenOneClose)->Arg(4'000)->Arg(32'000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskIdsUnclosed)->Arg(16'000)->Arg(128'000)->Complexity()->Unit(benchmark::kMillisecond);
