#include "core/bubbles.hpp"

#include <array>
#include <string>

#include "core/siphash.hpp"

namespace pebbbblers {

namespace {

constexpr std::array<std::string_view, 18> kCompacting = {
    "Tidying my memory. <bold>Compacting…</bold>",
    "Forgetting on purpose. Compacting…",
    "Spring-cleaning my context. Compacting…",
    "Does this token spark joy? <bounce>Compacting…</bounce>",
    "Too much to remember. <shake>Compacting…</shake>",
    "Summarising the lore. Compacting…",
    "Squeezing my context. <bounce>Compacting…</bounce>",
    "TL;DR-ing myself. Compacting…",
    "Brain full. <shake>Compacting…</shake>",
    "Taking notes on my notes. Compacting…",
    "Zipping up my thoughts. Compacting…",
    "Who was I again? <bold>Compacting…</bold>",
    "Defragmenting. <bounce>Compacting…</bounce>",
    "Memento mode. <shake>Compacting…</shake>",
    "Now, where was I? Compacting…",
    "Garbage-collecting my thoughts. Compacting…",
    "Keeping the plot, losing the filler. Compacting…",
    "Pretend I remember all that. <bold>Compacting…</bold>",
};

constexpr std::array<std::string_view, 13> kWaitingUnknown = {
    "Waiting on subagents",
    "Subagents still out <bounce>somewhere</bounce>",
    "Someone's still working. <bold>Not</bold> me.",
    "Waiting on the background crew",
    "Delegated. Now I <bold>wait</bold>.",
    "They'll be back. <shake>Probably.</shake>",
    "The truth is out there. So are <bold>they</bold>.",
    "Somewhere, a subagent is <bounce>typing</bounce>",
    "Who's still out? <shake>Someone.</shake>",
    "Holding the fort for the <wave>crew</wave>",
    "Delegated so hard I lost <shake>count</shake>",
    "Management by <bounce>vibes</bounce>",
    "My people will get back to <bold>your</bold> people",
};

constexpr std::array<std::string_view, 22> kWaitingOne = {
    "Waiting on <bold>1</bold> subagent",
    "One subagent still out",
    "The intern is <bounce>still</bounce> on it",
    "1 subagent, <shake>0</shake> patience",
    "Delegated. Now I <bold>wait</bold>.",
    "Supervising, very <bounce>hard</bounce>",
    "My subagent is taking its <bold>sweet</bold> time",
    "Any minute now…",
    "One more and I'm <wave>free</wave>",
    "Waiting for Godot. Er, my <bounce>subagent</bounce>.",
    "It's dangerous to go alone. It <bold>went</bold>.",
    "Ground control to <bounce>subagent</bounce>",
    "Still waiting on my <bold>plus-one</bold>",
    "Are we <bounce>there</bounce> yet?",
    "I delegated. That <bold>counts</bold> as work.",
    "Outsourced. <wave>Nailed it.</wave>",
    "Not my job <bold>anymore</bold>",
    "Watching my subagent do <bounce>everything</bounce>",
    "Management is <shake>exhausting</shake>",
    "It does the work. I do the <bounce>vibes</bounce>.",
    "Pretending to be busy. <shake>Shh.</shake>",
    "I'd help, but it's <bold>delegated</bold>",
};

constexpr std::array<std::string_view, 22> kWaitingMany = {
    "Waiting on <bold>{n}</bold> subagents",
    "{n} subagents still out",
    "Herding <bounce>{n}</bounce> subagents",
    "{n} helpers, <shake>0</shake> updates",
    "Delegated to {n}. Now I <bold>wait</bold>.",
    "Middle-managing {n} subagents",
    "{n} subagents, still no <bold>memo</bold>",
    "Waiting on {n} of my <bounce>minions</bounce>",
    "{n} subagents still <shake>grinding</shake>",
    "{n} out, all <wave>quiet</wave>",
    "The fellowship of <bold>{n}</bold>",
    "Ocean's <bold>{n}</bold>, mid-heist",
    "Assemble! All <bounce>{n}</bounce> of you.",
    "{n} subagents, one <bold>me</bold>",
    "{n} subagents walk into a repo…",
    "<bounce>{n}</bounce> tabs open, none of them mine",
    "{n} do the work. I take the <bold>credit</bold>.",
    "Managing {n} subagents. <shake>Send coffee.</shake>",
    "{n} subagents. I'm <bold>basically</bold> a manager now.",
    "<bounce>{n}</bounce> reports, zero <shake>standups</shake>",
    "{n}x parallel. 0x <bold>effort</bold>.",
    "{n} agents, and I still get the <shake>blame</shake>",
};

constexpr std::uint64_t kWaitingStepMs = 60'000;
constexpr std::uint64_t kCompactingStepMs = 20'000;

std::string fill_count(std::string_view row, std::size_t n) {
  constexpr std::string_view kPlaceholder = "{n}";
  const std::string count = std::to_string(n);
  std::string out;
  out.reserve(row.size() + 8);
  std::size_t from = 0;
  for (auto at = row.find(kPlaceholder); at != std::string_view::npos; at = row.find(kPlaceholder, from)) {
    out.append(row, from, at - from);
    out += count;
    from = at + kPlaceholder.size();
  }
  out.append(row, from);
  return out;
}

Line canned(std::string text) { return Line{std::move(text), false, true}; }

std::uint64_t step_of(const LinePicker& picker, std::uint64_t now_ms, std::uint64_t step_ms) {
  return now_ms > picker.since_ms ? (now_ms - picker.since_ms) / step_ms : 0;
}

}  // namespace

std::span<const std::string_view> compacting_lines() { return kCompacting; }
std::span<const std::string_view> waiting_unknown_lines() { return kWaitingUnknown; }
std::span<const std::string_view> waiting_one_lines() { return kWaitingOne; }
std::span<const std::string_view> waiting_many_lines() { return kWaitingMany; }

Line compacting_marker() { return Line{std::string(kCompactingMarkerText), false, false}; }

bool is_compacting_marker(const Line& line) { return !line.speech && line.text == kCompactingMarkerText; }

std::size_t pick_index(const LinePicker& picker, std::size_t table_size) {
  if (table_size == 0) return 0;
  const std::uint64_t h = picker.step == 0 ? picker.seed : siphash13_u64_pair(picker.seed, picker.step);
  return static_cast<std::size_t>(h % table_size);
}

std::optional<Line> bubble_line(const Session& session) {
  if (session.waiting_on_subagents && session.state != SessionState::NeedsYou) {
    const std::size_t n = session.subagents.size();
    std::span<const std::string_view> table;
    if (n == 1) {
      table = kWaitingOne;
    } else if (n >= 2) {
      table = kWaitingMany;
    } else if (session.count_unknown) {
      table = kWaitingUnknown;
    } else {
      // Waiting with nothing known to wait on: the stored line would be stale.
      return std::nullopt;
    }
    return canned(fill_count(table[pick_index(session.waiting_picker, table.size())], n));
  }
  if (session.bubble && is_compacting_marker(*session.bubble)) {
    return canned(std::string(kCompacting[pick_index(session.compacting_picker, kCompacting.size())]));
  }
  return session.bubble;
}

bool advance_line_pickers(Session& session, std::uint64_t now_ms) {
  const auto before = bubble_line(session);
  session.waiting_picker.step = step_of(session.waiting_picker, now_ms, kWaitingStepMs);
  session.compacting_picker.step = step_of(session.compacting_picker, now_ms, kCompactingStepMs);
  return bubble_line(session) != before;
}

bool hush_done_session(Sessions& sessions, std::string_view session_id) {
  auto it = sessions.sessions.find(std::string(session_id));
  if (it == sessions.sessions.end()) return false;
  Session& session = it->second;
  if (session.state != SessionState::Done || session.hushed) return false;
  session.hushed = true;
  return true;
}

}  // namespace pebbbblers
