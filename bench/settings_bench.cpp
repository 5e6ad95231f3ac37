// The settings side's hot paths: a cached read (every session on every
// rebuild), path comparison, the lenient parser, the project search and one
// atomic write.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/setups/atomic.hpp"
#include "app/setups/files.hpp"
#include "bench/scratch.hpp"

namespace {

using namespace pebbbblers;

const char* kSettings = R"({"version": 1, "profile": "work",
  "pebbler": {"color": "#D97757", "size": "L", "character": "crab"}, "onDone": "pester", "sound": true,
  "pester": {"nudgeAfterSec": 30, "knockAfterSec": 90}, "subagents": {"maxVisible": 4, "sizeByModel": true},
  "bubbles": {"subagents": true, "subagentCommands": false, "typewriter": true, "onHover": false,
              "textSize": "medium"}})";

using bench_support::Scratch;

void write(const std::string& path, const char* text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

void BM_CachedReadHit(benchmark::State& state) {
  Scratch s;
  const std::string file = s.root + "/setup/pebblers.json";
  write(file, kSettings);
  PathMap<CachedFile> cache;
  PathSet changed;
  for (int i = 0; i < 8; ++i) cache[s.root + "/other" + std::to_string(i) + "/pebblers.json"] = CachedFile{};
  (void)read_json_cached(cache, changed, file, parse_setup_file);
  for (auto _ : state) benchmark::DoNotOptimize(read_json_cached(cache, changed, file, parse_setup_file));
}
BENCHMARK(BM_CachedReadHit);

void BM_PathsEqual(benchmark::State& state) {
  const std::string a = "/home/user/.claude-work/pebblers.json";
  const std::string b = "/home/user//.claude-work/./pebblers.json";
  for (auto _ : state) benchmark::DoNotOptimize(paths_equal(a, b));
}
BENCHMARK(BM_PathsEqual);

void BM_ParseSettings(benchmark::State& state) {
  auto value = nlohmann::ordered_json::parse(kSettings);
  for (auto _ : state) benchmark::DoNotOptimize(parse_settings(value));
}
BENCHMARK(BM_ParseSettings);

void BM_ParseSetupFile(benchmark::State& state) {
  Scratch s;
  write(s.root + "/pebblers.json", kSettings);
  for (auto _ : state) benchmark::DoNotOptimize(parse_setup_file(s.root + "/pebblers.json"));
}
BENCHMARK(BM_ParseSetupFile);

void BM_FindProjectFile(benchmark::State& state) {
  Scratch s;
  const std::string home = s.root + "/home";
  write(home + "/.pebblers.json", "{}");
  std::filesystem::create_directories(home + "/src/a/b/c/d");
  for (auto _ : state) benchmark::DoNotOptimize(find_project_file(home + "/src/a/b/c/d", home));
}
BENCHMARK(BM_FindProjectFile);

void BM_WriteFileAtomically(benchmark::State& state) {
  Scratch s;
  const std::string file = s.root + "/pebblers.json";
  const std::string text = std::string(kSettings) + "\n";
  for (auto _ : state) {
    if (!write_file_atomically(file, text, PermissionPolicy::keep_existing())) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteFileAtomically)->Unit(benchmark::kMicrosecond);

}  // namespace
