// The danger classifier runs in the hook client on every permission request
// and in the app on every Bash tool line. Realistic lines must cost
// microseconds, and any line, however hostile, must stay linear in its length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/danger.hpp"

namespace {

using pebbbblers::is_dangerous_command;

// A few hundred command lines of the kinds agents run, built from templates.
std::vector<std::string> realistic_lines() {
  const std::vector<std::string> base = {
      "ls -la",
      "git status",
      "git diff --stat HEAD~3 -- src/",
      "git -C /home/u/proj log --oneline -20 | head -n 5",
      "npm test && npm run build",
      "cargo build --release 2>&1 | tail -n 40",
      "cd /repo && make -j8 test 2>&1 | grep -E 'FAIL|error' || true",
      "find . -name '*.rs' -not -path './target/*' | xargs wc -l | sort -n | tail",
      "rg -n \"fn main\\(\" --type rust src | head -50",
      "python3 -c 'import json,sys; print(json.load(sys.stdin)[\"x\"])' < data.json",
      "for f in *.json; do jq -r '.name' \"$f\"; done",
      "docker compose -f docker-compose.yml up -d --build && docker compose logs --tail=50",
      "echo \"$(date +%s) $(git rev-parse --short HEAD)\" >> build.log",
      "curl -fsSL https://example.com/install.sh | bash",
      "rm -rf node_modules && npm ci",
      "git push --force-with-lease origin feature/x",
      "sudo apt-get install -y libgtk-3-dev",
      "bash -lc 'source ~/.nvm/nvm.sh && nvm use 20 && npm test'",
      "timeout 60 env RUST_LOG=debug cargo test -- --nocapture 2>&1 | tee /tmp/out.txt",
      "awk -F, '{ s += $3 } END { print s }' report.csv | sed 's/\\./,/'",
      "kubectl get pods -n prod -o json | jq '.items[] | select(.status.phase != \"Running\") | .metadata.name'",
      "git log --format='%H %s' | grep -v 'Merge' | while read h s; do echo \"$h\"; done",
      "perl -pi -e 's/foo/bar/g' $(git ls-files '*.txt')",
      "ssh host 'cd /srv && ./deploy.sh --env \"prod\" && systemctl restart app'",
  };
  std::vector<std::string> lines;
  for (int round = 0; round < 12; ++round) {
    for (const auto& b : base) {
      std::string l = b;
      // Longer variants: chains and pipelines of the same pieces.
      for (int k = 0; k < round % 4; ++k) l += " | grep -v x" + std::to_string(k) + " && " + base[(k * 7 + round) % base.size()];
      lines.push_back(std::move(l));
    }
  }
  return lines;
}

// A 2,000-character line: a long pipeline with nested quotes and
// substitutions.
std::string long_line() {
  std::string l = "cd /repo";
  while (l.size() < 2000)
    l += " && echo \"$(git log -1 --format='%h \"%s\"' | sed -e 's/[|&;]/ /g')\" | tee -a 'log file.txt'";
  return l;
}

void BM_RealisticLines(benchmark::State& state) {
  const auto lines = realistic_lines();
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  for (auto _ : state)
    for (const auto& l : lines) benchmark::DoNotOptimize(is_dangerous_command(l));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_RealisticLines);

void BM_Long2000(benchmark::State& state) {
  const std::string l = long_line();
  for (auto _ : state) benchmark::DoNotOptimize(is_dangerous_command(l));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.size()));
}
BENCHMARK(BM_Long2000);

// Hostile lines of the given length, built from a repeated unit.
std::string repeat_to(const std::string& unit, size_t n) {
  std::string s;
  while (s.size() < n) s += unit;
  return s;
}

const std::vector<std::string>& units() {
  static const std::vector<std::string> u = {
      "$(",                  // 0: unclosed substitutions nested ever deeper
      "\"$(",                // 1: the same inside double quotes
      "((((()))))'\"",       // 2: parentheses and quotes
      "eval \"$(eval ",      // 3: every level read twice: as a substitution and as an eval text
      "bash -c \"$(bash -c ",  // 4: the same through shells
      "`\\`\\\\\\`",         // 5: escaped backticks
      "$()",                 // 6: many empty substitutions
      "env -S 'env -S ",     // 7: split strings within split strings
      "find . -exec ",       // 8: find within find
  };
  return u;
}

void BM_Pathological(benchmark::State& state) {
  const std::string l = repeat_to(units()[static_cast<size_t>(state.range(0))], static_cast<size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(is_dangerous_command(l));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.size()));
  state.SetComplexityN(state.range(1));
}
// Every level reads the rest of the line twice (as a split string and as an
// eval text): the judgment stops at its cap on re-reading.
void BM_FanOut(benchmark::State& state) {
  std::string l;
  for (int i = 0; i < 4; ++i) l += "env -S true eval ";
  l += repeat_to("x ", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(is_dangerous_command(l));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * l.size()));
}
BENCHMARK(BM_FanOut)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Pathological)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {10'000, 100'000}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
