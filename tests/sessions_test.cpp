/*
 * Exercises the session table and the starting state of the line picker. Each session test builds
 * its own Sessions value and passes it to session_entry or remember_config_dir, so nothing carries
 * over between tests. Lookup and creation go through the same call, which is why addresses and
 * counters are compared as well as field values.
 */
#include "core/sessions.hpp"

#include <gtest/gtest.h>

#include "core/siphash.hpp"

namespace pebbbblers {
namespace {

TEST(Sessions, SessionEntryHandsOutGrowingOrders) {
  Sessions sessions;
  Session& first = session_entry(sessions, "s1");
  EXPECT_EQ(first.order, 1u);
  EXPECT_EQ(first.id, "s1");
  first.cwd = "/w";
  // The second call for s1 must find the entry, not make one: same address, cwd kept and no order
  // number spent, so a0 below gets 2 and not 3.
  Session& again = session_entry(sessions, "s1");
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.cwd, "/w");
  EXPECT_EQ(session_entry(sessions, "a0").order, 2u);
  EXPECT_EQ(sessions.next_order, 2u);
  EXPECT_EQ(sessions.sessions.size(), 2u);
  EXPECT_EQ(sessions.sessions.begin()->first, "a0");  // byte order of ids
}

TEST(Sessions, NewSessionStartsBlank) {
  Sessions sessions;
  const Session& s = session_entry(sessions, "x");
  Session expected;
  expected.id = "x";
  expected.order = 1;
  EXPECT_EQ(s, expected);
  EXPECT_EQ(s.state, SessionState::Idle);
  EXPECT_FALSE(s.bubble || s.queued || s.claude_pid || s.model || s.transcript_path);
  EXPECT_TRUE(s.asks.empty() && s.subagents.empty());
  EXPECT_FALSE(s.waiting_on_subagents || s.count_unknown || s.hushed || s.forget_after_leaving ||
               s.transcript_read_wanted || s.recovery_wanted);
  EXPECT_EQ(sessions.next_ask_id, 0u);
}

TEST(Sessions, RememberConfigDirSkipsEmptyAndExactRepeats) {
  Sessions sessions;
  remember_config_dir(sessions, "");
  remember_config_dir(sessions, "/h/.claude");
  remember_config_dir(sessions, "/h/.claude");
  // Repeats are judged on the exact text, so a trailing slash makes this a new folder.
  remember_config_dir(sessions, "/h/.claude/");
  remember_config_dir(sessions, "/h/.codex");
  EXPECT_EQ(sessions.config_dirs,
            (std::vector<std::string>{"/h/.claude", "/h/.claude/", "/h/.codex"}));
}

TEST(Sessions, StartPickerSeedsFromIdAndTime) {
  LinePicker picker = start_picker("ab", 0x0102030405060708ull);
  EXPECT_EQ(picker.since_ms, 0x0102030405060708ull);
  EXPECT_EQ(picker.step, 0u);
  // The hashed message is the id, an 0xFF byte and the time as eight bytes, lowest first: eleven
  // bytes for "ab".
  const std::string message = std::string("ab\xFF", 3) + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
  EXPECT_EQ(picker.seed, siphash13(message));
  EXPECT_EQ(start_picker("ab", 0x0102030405060708ull), picker);
  EXPECT_NE(start_picker("ab", 1).seed, picker.seed);
  EXPECT_NE(start_picker("ac", 0x0102030405060708ull).seed, picker.seed);
}

TEST(Sessions, Words) {
  EXPECT_EQ(session_state_word(SessionState::NeedsYou), "needsYou");
  EXPECT_EQ(session_state_word(SessionState::Gone), "gone");
}

}  // namespace
}  // namespace pebbbblers
