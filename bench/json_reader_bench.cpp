// Parse speed of the strict reader against nlohmann's own parser, on a hook
// event of about 10 KB (a PostToolUse with a long command output).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/json_reader.hpp"

namespace {

std::string make_event() {
  std::string out;
  for (int i = 0; i < 120; ++i) {
    out += "[" + std::to_string(i) + "/120] Building CXX object core/CMakeFiles/lib.dir/f" + std::to_string(i) +
           ".cpp.o \\u2713\\n";
  }
  std::string e =
      R"({"session_id":"9a701d8e-1b0b-4d16-8a7a-bb11b47508b8","transcript_path":"/home/u/.claude/projects/-home-u/9a701d8e-1b0b-4d16-8a7a-bb11b47508b8.jsonl",)"
      R"("cwd":"/home/u","prompt_id":"f6539676-6c1f-4f17-ab4c-53a16824f546","permission_mode":"default","effort":{"level":"medium"},)"
      R"("hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"cmake --build build -j 8","description":"build"},)"
      R"("tool_response":{"stdout":")" +
      out + R"(","stderr":"","interrupted":false,"isImage":false,"noOutputExpected":false},"tool_use_id":"toolu_01","duration_ms":6200})";
  return e;
}

const std::string& event() {
  static const std::string e = make_event();
  return e;
}

void BM_StrictParse(benchmark::State& state) {
  const std::string& text = event();
  for (auto _ : state) {
    auto v = pebbbblers::json::parse_json(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(std::to_string(text.size()) + " bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictParse);

void BM_NlohmannOrderedParse(benchmark::State& state) {
  const std::string& text = event();
  for (auto _ : state) {
    auto v = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannOrderedParse);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = event();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

// An object of ~100 KB whose second half repeats keys of the first: each
// repeat must find its key's place without a linear search.
void BM_StrictParseRepeatedKeys(benchmark::State& state) {
  static const std::string text = [] {
    std::string out = "{";
    int distinct = 0;
    while (out.size() < 50000) out += "\"k" + std::to_string(distinct++) + "\":0,";
    for (int i = 0; out.size() < 100000; ++i) out += "\"k" + std::to_string((i * 7919) % distinct) + "\":1,";
    out += "\"z\":0}";
    return out;
  }();
  for (auto _ : state) {
    auto v = pebbbblers::json::parse_json(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictParseRepeatedKeys);

// A record that skips every key of the event: the cost of checking a value
// without building it.
void BM_StrictSkip(benchmark::State& state) {
  const std::string& text = event();
  for (auto _ : state) {
    pebbbblers::json::JsonReader r(text);
    auto ok = r.skip_value();
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictSkip);

}  // namespace
