// The settings watcher's recurring costs: the folder set it builds on every
// pass (every 2 s, partly under the registry lock) and the decoding of the
// app files at start-up.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "app/setups/prefs.hpp"
#include "app/setups/watcher.hpp"
#include "bench/scratch.hpp"

namespace {

using namespace pebbbblers;

using bench_support::Scratch;

// `sessions` working folders four levels below home, half of them sharing
// their parents, each with its setup and project files cached.
void BM_SettingsFolderSet(benchmark::State& state) {
  Scratch s;
  const std::string home = s.root + "/home";
  std::filesystem::create_directories(home);
  Guarded<Registry> registry{"registry", make_registry(home, std::nullopt)};
  {
    auto r = registry.lock();
    r->config_dir = s.root + "/config";
    for (int i = 0; i < state.range(0); ++i) {
      const std::string setup = home + "/.claude-" + std::to_string(i % 4);
      const std::string working = home + "/src/group" + std::to_string(i / 2) + "/app" + std::to_string(i) + "/sub";
      r->setup_files[setup + "/pebblers.json"] = CachedFile{};
      r->project_files[home + "/src/group" + std::to_string(i / 2) + "/.pebblers.json"] = CachedFile{};
      r->project_lookups[{setup, working}] = std::nullopt;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(settings_folder_set(registry));
}
BENCHMARK(BM_SettingsFolderSet)->Arg(8)->Arg(64);

void BM_DecodePrefs(benchmark::State& state) {
  Prefs prefs;
  prefs.paranoid = true;
  prefs.screen = Display{"DP-1", "DP-1", 2560, 1440, 0, 0};
  for (int i = 0; i < 50; ++i) {
    prefs.screens.emplace("/home/me/src/project-" + std::to_string(i), Display{"HDMI-1", "HDMI-1", 1920, 1080, 2560, 0});
  }
  const std::string text = *encode_prefs(prefs);
  for (auto _ : state) benchmark::DoNotOptimize(decode_prefs(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodePrefs);

}  // namespace
