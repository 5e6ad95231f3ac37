/*
 * Checks what a session's bubble says. A LinePicker holds a seed, a start time and a step:
 * start_picker() makes the seed from the session id and the time, advance_line_pickers() sets the
 * step from the clock, and pick_index() turns seed and step into a table row. bubble_line() then
 * decides between a canned line, the stored line and nothing. The last test covers hushing a
 * finished session.
 */
#include "core/bubbles.hpp"

#include <gtest/gtest.h>

#include "core/utf8.hpp"

using namespace pebbbblers;

namespace {

// At step 0 the row is the seed modulo the table size, so a test picks the wording through seed:
// with the 22 rows for several subagents, seed 14 gives row 14 and seed 22 gives row 0.
Session waiting_session(std::size_t subagents, std::uint64_t seed, std::uint64_t step = 0) {
  Session s;
  s.id = "s1";
  s.state = SessionState::Working;
  s.waiting_on_subagents = true;
  s.waiting_picker = LinePicker{seed, 0, step};
  s.subagents.resize(subagents);
  return s;
}

}  // namespace

TEST(CannedLines, TablesHaveTheirSizesAndUseOneEllipsisCharacter) {
  // The sizes take part in choosing a row, so a table that grows or shrinks changes the picks for
  // existing seeds.
  EXPECT_EQ(compacting_lines().size(), 18u);
  EXPECT_EQ(waiting_unknown_lines().size(), 13u);
  EXPECT_EQ(waiting_one_lines().size(), 22u);
  EXPECT_EQ(waiting_many_lines().size(), 22u);
  EXPECT_EQ(compacting_lines()[1], "Forgetting on purpose. Compacting\xE2\x80\xA6");
  for (auto table : {compacting_lines(), waiting_unknown_lines(), waiting_one_lines(), waiting_many_lines()}) {
    for (auto row : table) {
      EXPECT_TRUE(utf8::is_valid(row)) << row;
      EXPECT_EQ(row.find("..."), std::string_view::npos) << row;
      EXPECT_EQ(row.find("\xE2\x80\x99"), std::string_view::npos) << row;  // apostrophes are ASCII
    }
  }
  // {n} is replaced by the number of subagents. The lines for one subagent write the 1 themselves
  // and must not hold the placeholder.
  for (auto row : waiting_many_lines()) EXPECT_NE(row.find("{n}"), std::string_view::npos) << row;
  for (auto row : waiting_one_lines()) EXPECT_EQ(row.find("{n}"), std::string_view::npos) << row;
}

// Pinned against an independent SipHash-1-3 implementation: these must never
// change, or pebblers on two machines would disagree.
TEST(PickIndex, PinnedPicksForKnownSessionsAndTimes) {
  struct Case {
    const char* id;
    std::uint64_t now;
    std::uint64_t seed;
    // Each array is for a table of 18, 22 or 13 rows and holds the picks for steps 0 to 3.
    std::size_t rows18[4];
    std::size_t rows22[4];
    std::size_t rows13[4];
  };
  const Case cases[] = {
      {"abc", 1700000000000ull, 0x956a86a372ecbbd6ull, {16, 7, 2, 12}, {18, 19, 6, 2}, {3, 0, 3, 4}},
      {"3f2b8c1e-0000-4a6b-9d1e-5c7a2b9e0f11", 1766349000000ull, 0xbfa23d7f210afa37ull,
       {13, 5, 12, 4}, {17, 5, 2, 14}, {11, 4, 2, 1}},
      {"", 0, 0x8c2c67c27dc55de3ull, {1, 13, 0, 9}, {5, 7, 6, 21}, {4, 2, 9, 3}},
  };
  for (const auto& c : cases) {
    LinePicker picker = start_picker(c.id, c.now);
    ASSERT_EQ(picker.seed, c.seed) << c.id;
    EXPECT_EQ(picker.since_ms, c.now);
    for (std::uint64_t step = 0; step < 4; ++step) {
      picker.step = step;
      EXPECT_EQ(pick_index(picker, 18), c.rows18[step]) << c.id << " step " << step;
      EXPECT_EQ(pick_index(picker, 22), c.rows22[step]) << c.id << " step " << step;
      EXPECT_EQ(pick_index(picker, 13), c.rows13[step]) << c.id << " step " << step;
    }
  }
  EXPECT_EQ(pick_index(LinePicker{37, 0, 0}, 18), 1u);  // step 0 uses the seed itself
}

TEST(BubbleLine, WaitingLinesCountSubagentsDoneOnesIncluded) {
  // Find seeds that land on the rows under test (step 0 picks seed mod size).
  auto s = waiting_session(3, 14);
  s.subagents[0].done = true;
  EXPECT_EQ(bubble_line(s), (Line{"3 subagents walk into a repo\xE2\x80\xA6", false, true}));
  s = waiting_session(12, 22);
  EXPECT_EQ(bubble_line(s)->text, "Waiting on <bold>12</bold> subagents");
  s = waiting_session(2, 19);
  EXPECT_EQ(bubble_line(s)->text, "<bounce>2</bounce> reports, zero <shake>standups</shake>");
  s = waiting_session(1, 0);
  EXPECT_EQ(bubble_line(s)->text, "Waiting on <bold>1</bold> subagent");
  // 18 modulo 13 is 5. With count_unknown set, the 13-row table is used even though the list of
  // subagents is empty.
  s = waiting_session(0, 13 + 5);
  s.count_unknown = true;
  EXPECT_EQ(bubble_line(s)->text, "They'll be back. <shake>Probably.</shake>");
}

TEST(BubbleLine, WhichLineWins) {
  const Line stored{"Reading main.cpp", false, false};
  const Line ask{"Bash: rm -rf build", true, false};
  struct Case {
    const char* name;
    Session session;
    std::optional<Line> shown;
  };
  std::vector<Case> cases;
  {
    // No subagents and count_unknown not set: the stored line is held back as well, not shown
    // instead.
    auto s = waiting_session(0, 0);
    s.bubble = stored;
    cases.push_back({"waiting on nothing known shows nothing", s, std::nullopt});
  }
  {
    auto s = waiting_session(1, 0);
    s.state = SessionState::NeedsYou;
    s.bubble = ask;
    cases.push_back({"needsYou shows its ask, not a waiting line", s, ask});
  }
  {
    auto s = waiting_session(2, 1);
    s.bubble = compacting_marker();
    s.compacting_picker = LinePicker{0, 0, 0};
    cases.push_back({"waiting wins over the compacting marker", s, Line{"2 subagents still out", false, true}});
  }
  {
    Session s;
    s.bubble = compacting_marker();
    s.compacting_picker = LinePicker{37, 0, 0};
    cases.push_back({"marker becomes a compacting line", s,
                     Line{"Forgetting on purpose. Compacting\xE2\x80\xA6", false, true}});
  }
  {
    Session s;
    // The literal is split because a hex escape takes all the hex digits that follow, and the c of
    // compacting is one. The danger flag set here is false in the line shown.
    s.bubble = Line{"\x01" "compacting", true, false};
    s.compacting_picker = LinePicker{0, 0, 0};
    cases.push_back({"danger does not matter for the marker", s,
                     Line{"Tidying my memory. <bold>Compacting\xE2\x80\xA6</bold>", false, true}});
  }
  {
    Session s;
    s.bubble = Line{"\x01" "compacting", false, true};
    cases.push_back({"a spoken marker is shown as it is", s, s.bubble});
  }
  {
    Session s;
    s.bubble = Line{"compacting", false, false};
    cases.push_back({"no leading byte, no marker", s, s.bubble});
  }
  {
    Session s;
    // The marker must match in full; a common beginning is not enough.
    s.bubble = Line{"\x01" "compacting!", false, false};
    cases.push_back({"longer text, no marker", s, s.bubble});
  }
  {
    Session s;
    s.bubble = stored;
    cases.push_back({"stored line", s, stored});
  }
  cases.push_back({"nothing stored", Session{}, std::nullopt});
  for (const auto& c : cases) EXPECT_EQ(bubble_line(c.session), c.shown) << c.name;
}

TEST(BubbleLine, PickersStepOncePerMinuteAndPerTwentySeconds) {
  const std::uint64_t ten = 36'000'000;  // 10:00:00
  auto s = waiting_session(2, 0);
  s.waiting_picker = start_picker("s1", ten);
  s.compacting_picker = start_picker("s1", ten);
  // 59,999 ms is 0 whole minutes but 2 whole spans of 20,000 ms.
  advance_line_pickers(s, ten + 59'999);
  EXPECT_EQ(s.waiting_picker.step, 0u);
  EXPECT_EQ(s.compacting_picker.step, 2u);
  advance_line_pickers(s, ten + 60'000);
  EXPECT_EQ(s.waiting_picker.step, 1u);
  EXPECT_EQ(s.compacting_picker.step, 3u);
  // The clock goes back here and the step falls from 3 to 0: steps are worked out anew from the
  // start time, not added up.
  advance_line_pickers(s, ten + 19'999);
  EXPECT_EQ(s.compacting_picker.step, 0u);
  advance_line_pickers(s, ten + 20'000);
  EXPECT_EQ(s.compacting_picker.step, 1u);
  // The times are unsigned, so a plain subtraction would wrap round to a huge step.
  advance_line_pickers(s, ten - 5);  // a clock behind the start counts as step 0
  EXPECT_EQ(s.waiting_picker.step, 0u);
  EXPECT_EQ(s.compacting_picker.step, 0u);
}

TEST(BubbleLine, AdvancingReportsOnlyAChangeOfTheShownLine) {
  Session s;
  s.bubble = Line{"Reading a.txt", false, false};
  EXPECT_FALSE(advance_line_pickers(s, 10'000'000));  // no canned line: steps move, nothing shown changes
  s = waiting_session(2, 0);
  s.waiting_picker = start_picker("s1", 0);
  const auto first = bubble_line(s);
  bool changed = false;
  // Neighbouring steps can pick the same row, so the first change may take several minutes. Until
  // then the shown line equals first, which makes it the right one to compare with; the loop stops
  // at the first change.
  for (std::uint64_t minute = 1; minute < 6 && !changed; ++minute) {
    changed = advance_line_pickers(s, minute * 60'000);
    EXPECT_EQ(changed, bubble_line(s) != first);
  }
  EXPECT_TRUE(changed);
}

TEST(HushDoneSession, OnlyADoneUnhushedSessionChanges) {
  Sessions sessions;
  session_entry(sessions, "done").state = SessionState::Done;
  session_entry(sessions, "working").state = SessionState::Working;
  EXPECT_TRUE(hush_done_session(sessions, "done"));
  EXPECT_TRUE(sessions.sessions.at("done").hushed);
  EXPECT_FALSE(hush_done_session(sessions, "done"));
  EXPECT_FALSE(hush_done_session(sessions, "working"));
  EXPECT_FALSE(sessions.sessions.at("working").hushed);
  // An unknown id is only looked up. The count of 2 below shows that no entry was made for it,
  // unlike session_entry(), which adds one.
  EXPECT_FALSE(hush_done_session(sessions, "unknown"));
  EXPECT_EQ(sessions.sessions.size(), 2u);
}
