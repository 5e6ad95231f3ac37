#include "app/repo/branch_tally.hpp"

#include <algorithm>
#include <charconv>

namespace pebbbblers {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal u32 with an optional leading "+" and nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The part after the first "/", or none without one.
std::optional<std::string_view> after_first_slash(std::string_view s) {
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return s.substr(slash + 1);
}

constexpr std::size_t kListedRefs = 10;

}  // namespace

std::optional<BranchCandidate> count_commits_ahead(const std::string& root, std::string_view line,
                                                   const GitRunner& git) {
  std::string_view ref = trim_ascii(line);
  BranchCandidate c;
  if (starts_with(ref, "refs/heads/")) {
    c.short_name = std::string(ref.substr(11));
  } else if (starts_with(ref, "refs/remotes/")) {
    if (ends_with(ref, "/HEAD")) return std::nullopt;
    c.short_name = std::string(ref.substr(13));
    c.remote = true;
  } else {
    return std::nullopt;
  }
  c.ref_name = std::string(ref);
  GitOutput count = git(root, {"rev-list", "--count", c.ref_name + "..HEAD"});
  if (!count.is_ok()) return std::nullopt;
  auto ahead = parse_u32(count.text);
  if (!ahead) return std::nullopt;
  c.ahead = *ahead;
  return c;
}

std::vector<std::string> filter_driver_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nul = text.find('\0', pos);
    std::string_view piece = text.substr(pos, nul == std::string_view::npos ? std::string_view::npos : nul - pos);
    std::string_view key = piece.substr(0, piece.find('\n'));
    if (starts_with(key, "filter.")) {
      std::string_view rest = key.substr(7);
      auto dot = rest.rfind('.');
      if (dot != std::string_view::npos) names.emplace_back(rest.substr(0, dot));
    }
    if (nul == std::string_view::npos) break;
    pos = nul + 1;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::pair<std::uint32_t, std::uint32_t> parse_shortstat(std::string_view text) {
  std::uint32_t insertions = 0, deletions = 0;
  std::optional<std::string_view> previous;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !is_ascii_space(text[end])) ++end;
    if (end == pos) break;
    std::string_view word = text.substr(pos, end - pos);
    auto value = [&] { return previous ? parse_u32(*previous).value_or(0) : 0u; };
    if (starts_with(word, "insertion")) {
      insertions = value();
    } else if (starts_with(word, "deletion")) {
      deletions = value();
    }
    previous = word;
    pos = end;
  }
  return {insertions, deletions};
}

std::optional<BranchReading> branch_tally(const std::string& root, const GitRunner& git) {
  GitOutput head = git(root, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!head.is_ok()) return std::nullopt;
  const std::string current = head.text;

  GitOutput origin_head = git(root, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"});
  if (origin_head.is_ok()) {
    auto default_branch = after_first_slash(origin_head.text);
    if (default_branch && *default_branch == current) return std::nullopt;
  }

  GitOutput listing = git(root, {"for-each-ref", "--merged", "HEAD", "--sort=-committerdate",
                                 "--count=" + std::to_string(kListedRefs), "--format=%(refname)", "refs/heads",
                                 "refs/remotes"});
  if (!listing.is_ok()) return std::nullopt;

  std::vector<BranchCandidate> candidates;
  std::string_view rest = listing.text;
  // git lists at most ten; a longer listing is not read past that many.
  for (std::size_t lines = 0; lines < kListedRefs && !rest.empty(); ++lines) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto c = count_commits_ahead(root, line, git)) candidates.push_back(std::move(*c));
  }

  const BranchCandidate* best = nullptr;
  for (const auto& c : candidates) {
    if (c.short_name == current) continue;
    if (c.remote) {
      auto branch = after_first_slash(c.short_name);
      if (branch && *branch == current) continue;
    }
    bool better = best == nullptr || c.ahead < best->ahead || (c.ahead == best->ahead && !c.remote && best->remote);
    if (better) best = &c;
  }
  if (best == nullptr) return std::nullopt;

  GitOutput base = git(root, {"merge-base", "HEAD", best->ref_name});
  if (!base.is_ok()) return std::nullopt;

  std::vector<std::string> names;
  GitOutput filters = git(root, {"config", "--null", "--get-regexp", "^filter\\."});
  if (filters.is_ok()) {
    names = filter_driver_names(filters.text);
  } else if (!(filters.kind == GitOutput::Kind::ExitCode && filters.code == 1)) {
    return std::nullopt;
  }
  // Such a name would turn "-c filter.<name>.clean=" into another key's value.
  for (const auto& n : names) {
    if (n.find('=') != std::string::npos) return std::nullopt;
  }

  std::vector<std::string> args;
  for (const auto& n : names) {
    for (const char* key : {"clean", "smudge", "process"}) {
      args.push_back("-c");
      args.push_back("filter." + n + "." + key + "=");
    }
    args.push_back("-c");
    args.push_back("filter." + n + ".required=false");
  }
  for (const char* a : {"diff", "--shortstat", "--no-ext-diff", "--no-textconv"}) args.emplace_back(a);
  args.push_back(base.text);
  args.emplace_back("--");
  args.emplace_back(":(exclude,attr:filter=lfs)");
  GitOutput stat = git(root, args);
  if (!stat.is_ok()) return std::nullopt;
  auto [insertions, deletions] = parse_shortstat(stat.text);
  return BranchReading{insertions, deletions};
}

}  // namespace pebbbblers
