// The tick's pass under an injected clock: speech expiry, rotating lines,
// the end of leaving, the 30 s process check and held connections whose
// client went away.
#include "app/tick.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/bubbles.hpp"
#include "setups_fixture.hpp"

namespace pebbbblers {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// No process has this id: it is above the kernel's largest pid.
constexpr std::uint32_t kDeadPid = 4'000'000'000u;

// Stands in for the window in these tests. It keeps the snapshots it is handed in order, so a test
// can count broadcasts and look into the last one. With `fail` set it throws before storing, so a
// failed broadcast leaves no snapshot behind.
struct Recorder : Broadcaster {
  std::vector<std::vector<SessionView>> snapshots;
  bool fail = false;
  void broadcast_snapshot(std::vector<SessionView> entries) override {
    if (fail) throw std::runtime_error("window gone");
    snapshots.push_back(std::move(entries));
  }
  // Reports success and records nothing, so the counts in `pass` are of snapshots alone.
  Result<void> emit_to_all(std::string_view, const nlohmann::ordered_json&) override { return {}; }
};

// One app state with the tick state that goes with it. Members are initialised in the order they
// are declared: `app` needs `recorder` and `state` needs `start`, so neither pair may be swapped.
struct Tick {
  setups_test::TempFolder tmp;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  SharedAppState app = make_app_state(recorder);
  Steady::time_point start = Steady::now();
  TickState state{ProcessTable(), start};

  Tick() { *app->registry.lock() = make_registry(tmp.path, std::nullopt); }

  // `forget` chooses the end: true removes the session, false leaves it as Gone. The fields are
  // written after `add` has released the lock, so call this only while no tick thread is running.
  Session& leaving(const std::string& id, std::uint64_t since_ms, bool forget) {
    Session& session = add(id);
    session.state = SessionState::Leaving;
    session.leaving_since_ms = since_ms;
    session.forget_after_leaving = forget;
    return session;
  }
  // The test's own process id goes in, so the process check finds a living process until a test
  // sets another id. The reference outlives the lock and is valid until a pass removes the
  // session.
  Session& add(const std::string& id) {
    auto s = app->sessions.lock();
    Session& session = session_entry(*s, id);
    session.state = SessionState::Working;
    session.claude_pid = static_cast<std::uint32_t>(::getpid());
    return session;
  }
  // Runs a pass at wall time `now_ms`, `since_start` after the thread began;
  // gives the number of broadcasts it made.
  std::size_t pass(std::uint64_t now_ms, Steady::duration since_start = 0s) {
    // The recorder keeps snapshots across passes, so only the difference belongs to this one.
    const std::size_t before = recorder->snapshots.size();
    // The two clocks move independently: speech, rotation and leaving follow `now_ms`, while the
    // 30 s process check follows the monotonic time.
    tick_pass(*app, state, now_ms, start + since_start);
    return recorder->snapshots.size() - before;
  }
  // Gives null once a session is removed. Look it up again after a pass, since an erased session
  // leaves an earlier pointer dangling.
  Session* find(const std::string& id) {
    auto s = app->sessions.lock();
    auto it = s->sessions.find(id);
    return it == s->sessions.end() ? nullptr : &it->second;
  }
};

// EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
// compile in a function that gives one back.
std::pair<UniqueFd, UniqueFd> socket_pair() {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  return {UniqueFd(sv[0]), UniqueFd(sv[1])};
}

TEST(TickPass, SpeechExpiresAtItsTimeAndOnlyAQueuedLineIsBroadcast) {
  Tick t;
  Session& quiet = t.add("a");
  quiet.bubble = Line{"hello", false, true};
  quiet.speech_until_ms = 5'000;
  Session& queued = t.add("b");
  queued.bubble = Line{"first", false, true};
  queued.queued = Line{"second", false, false};
  queued.speech_until_ms = 6'000;

  EXPECT_EQ(t.pass(4'999), 0u);
  EXPECT_EQ(t.find("a")->speech_until_ms, 5'000u);
  // Nothing queued: the line stays, the expiry is silent.
  EXPECT_EQ(t.pass(5'000), 0u);
  EXPECT_FALSE(t.find("a")->speech_until_ms);
  EXPECT_EQ(t.find("a")->bubble->text, "hello");

  // The queued line moves into the bubble and the queue empties. It is not speech and gets no
  // expiry time, so the pass at 6'250 has nothing left to do.
  EXPECT_EQ(t.pass(6'000), 1u);
  Session* b = t.find("b");
  EXPECT_EQ(b->bubble->text, "second");
  EXPECT_FALSE(b->queued);
  EXPECT_FALSE(b->speech_until_ms);
  // A snapshot lists the unchanged session too, not just the one whose line turned.
  ASSERT_EQ(t.recorder->snapshots.back().size(), 2u);
  EXPECT_EQ(t.pass(6'250), 0u);
}

// A seed whose rotation shows another row at step 1 than at step 0.
std::uint64_t seed_that_turns(std::size_t table_size) {
  // The loop has no upper bound: it needs a table with at least two rows, since with one row no
  // seed could ever turn.
  for (std::uint64_t seed = 1;; ++seed) {
    if (pick_index(LinePicker{seed, 0, 0}, table_size) != pick_index(LinePicker{seed, 0, 1}, table_size)) {
      return seed;
    }
  }
}

TEST(TickPass, RotatingLinesTurnOnTheirStepAndAreBroadcastOnce) {
  struct Case {
    const char* name;
    std::uint64_t step_ms;
  };
  for (const Case& c : {Case{"waiting", 60'000}, Case{"compacting", 20'000}}) {
    SCOPED_TRACE(c.name);
    Tick t;
    Session& s = t.add("s");
    const std::uint64_t since = 1'000'000;
    // The step length also selects the kind of session: 60 s for waiting on subagents, otherwise
    // 20 s for compacting.
    if (c.step_ms == 60'000) {
      s.waiting_on_subagents = true;
      s.count_unknown = true;
      // The seed must be sought on the same table the line is drawn from. With another table's
      // size, steps 0 and 1 could show the same row and the expected broadcast would not come.
      s.waiting_picker = LinePicker{seed_that_turns(waiting_unknown_lines().size()), since, 0};
    } else {
      s.bubble = compacting_marker();
      s.compacting_picker = LinePicker{seed_that_turns(compacting_lines().size()), since, 0};
    }
    // Before `since` (a clock set back) the step stays 0.
    EXPECT_EQ(t.pass(since - 30'000), 0u);
    std::size_t broadcasts = 0;
    // Passes 250 ms apart cover step 0 up to its last quarter second: 240 passes for waiting, 80
    // for compacting.
    for (std::uint64_t now = since; now < since + c.step_ms; now += 250) broadcasts += t.pass(now);
    EXPECT_EQ(broadcasts, 0u);
    EXPECT_EQ(t.pass(since + c.step_ms), 1u);
    EXPECT_EQ(t.pass(since + c.step_ms + 250), 0u);
  }
}

TEST(TickPass, LeavingEndsAfter1600MsInRemovalOrGone) {
  Tick t;
  t.leaving("ended", 10'000, true);
  t.leaving("dismissed", 10'000, false);

  EXPECT_EQ(t.pass(11'599), 0u);
  EXPECT_NE(t.find("ended"), nullptr);
  // 10'000 + 1'600 = 11'600, with the boundary included. Both sessions end in this pass and share
  // one broadcast.
  EXPECT_EQ(t.pass(11'600), 1u);
  EXPECT_EQ(t.find("ended"), nullptr);
  ASSERT_NE(t.find("dismissed"), nullptr);
  EXPECT_EQ(t.find("dismissed")->state, SessionState::Gone);
  EXPECT_FALSE(t.find("dismissed")->leaving_since_ms);
  ASSERT_EQ(t.recorder->snapshots.back().size(), 1u);
  EXPECT_EQ(t.recorder->snapshots.back()[0].state, SessionState::Gone);
  // A gone session whose process lives stays.
  EXPECT_EQ(t.pass(20'000, 31s), 0u);
  EXPECT_NE(t.find("dismissed"), nullptr);
}

TEST(TickPass, ProcessCheckEvery30sSendsAwaySessionsWhoseAgentEnded) {
  Tick t;
  t.add("alive");
  t.add("killed").claude_pid = kDeadPid;
  Session& gone = t.add("gone");
  gone.state = SessionState::Gone;
  gone.claude_pid = kDeadPid;
  t.leaving("leaving", 99'000, false).claude_pid = kDeadPid;

  // Not yet 30 s, and a monotonic clock that reads earlier than the start.
  EXPECT_EQ(t.pass(100'000, 29'999ms), 0u);
  EXPECT_EQ(t.pass(100'000, -5s), 0u);
  // The process table is still empty, which shows that the two early passes did not read the
  // processes.
  EXPECT_EQ(t.state.processes.size(), 0u);

  // One broadcast covers both results of the check: the gone session is removed and the killed one
  // starts leaving.
  EXPECT_EQ(t.pass(100'000, 30s), 1u);
  EXPECT_EQ(t.find("alive")->state, SessionState::Working);
  EXPECT_EQ(t.find("gone"), nullptr);
  Session* killed = t.find("killed");
  ASSERT_NE(killed, nullptr);
  EXPECT_EQ(killed->state, SessionState::Leaving);
  EXPECT_EQ(killed->leaving_since_ms, 100'000u);
  EXPECT_TRUE(killed->forget_after_leaving);
  // A leaving session is not checked: it only finishes leaving.
  EXPECT_EQ(t.find("leaving")->state, SessionState::Leaving);
  // The killed session is removed 1.6 s later; the dismissed one turns gone.
  EXPECT_EQ(t.pass(101'600, 31s), 1u);
  EXPECT_EQ(t.find("killed"), nullptr);
  // This one has been leaving since 99'000, so it was due at 100'600; the killed one, stamped
  // 100'000, is due exactly now.
  EXPECT_EQ(t.find("leaving")->state, SessionState::Gone);
  // The next check is 30 s after the last one.
  EXPECT_EQ(t.pass(110'000, 59s), 0u);
  // The last check ran at 30 s, so 59 s is one second early. Now Gone with a dead process, the
  // session is removed by this check.
  EXPECT_EQ(t.pass(110'000, 60s), 1u);
  EXPECT_EQ(t.find("leaving"), nullptr);
}

TEST(TickPass, SessionWithoutProcessEndsSixHoursAfterItsLastEvent) {
  Tick t;
  Session& s = t.add("s");
  s.claude_pid.reset();
  // Zero counts as no event yet. Taken as a real time, it would be 50'000'000 ms old at the first
  // check, past the limit of 21'600'000 ms, and the session would end at once.
  s.last_event_ms = 0;
  const std::uint64_t stamp = 50'000'000;
  // The first check stamps it with the current time.
  EXPECT_EQ(t.pass(stamp, 30s), 0u);
  EXPECT_EQ(t.find("s")->last_event_ms, stamp);
  EXPECT_EQ(t.pass(stamp + 21'599'999, 60s), 0u);
  EXPECT_EQ(t.find("s")->state, SessionState::Working);
  EXPECT_EQ(t.pass(stamp + 21'600'000, 90s), 1u);
  EXPECT_EQ(t.find("s")->state, SessionState::Leaving);
}

TEST(TickPass, HeldConnectionOfAGoneClientIsClosedAndItsAskRemoved) {
  Tick t;
  Session& s = t.add("s");
  s.state = SessionState::NeedsYou;
  s.asks.push_back(Ask{7, "Bash", Line{"rm -rf build", true, false}, {}, std::nullopt, true});
  s.pre_ask = Line{"building", false, false};
  auto [held, client] = socket_pair();
  auto [stray, stray_client] = socket_pair();
  {
    // The block releases the lock before the pass, which works on the same map. The keys are ask
    // ids: 7 matches the ask above.
    auto map = t.app->waiting.lock();
    (*map)[7] = Waiting{std::move(held)};
    (*map)[9] = Waiting{std::move(stray)};  // its ask no longer exists
  }
  // A waiting client keeps its connection; the stray one is pruned quietly.
  EXPECT_EQ(t.pass(1'000), 0u);
  char c;
  // A result of 0 is end of stream, so the pass has closed the held end. Were it still open, this
  // call would block instead of failing.
  EXPECT_EQ(::recv(stray_client.get(), &c, 1, 0), 0);
  EXPECT_EQ(t.app->waiting.lock()->count(7), 1u);

  client.reset();
  EXPECT_EQ(t.pass(1'250), 1u);
  EXPECT_TRUE(t.app->waiting.lock()->empty());
  Session* after = t.find("s");
  EXPECT_TRUE(after->asks.empty());
  // With its last ask gone the session goes back to work and shows the line saved in `pre_ask`.
  EXPECT_EQ(after->state, SessionState::Working);
  EXPECT_EQ(after->bubble->text, "building");
  EXPECT_FALSE(t.recorder->snapshots.back()[0].ask.has_value());
}

TEST(TickPass, IdlePassTouchesNothingAndBroadcastsNothing) {
  Tick t;
  // The second and third passes fall on 30 s and 60 s, when a check is due, yet without sessions
  // the process table stays empty.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.pass(1'000 + i, std::chrono::seconds(30 * i)), 0u);
  EXPECT_EQ(t.state.processes.size(), 0u);
  EXPECT_TRUE(t.recorder->snapshots.empty());
}

TEST(TickPass, AFailingPassIsLoggedAndTheNextOneRuns) {
  Tick t;
  // Leaving since 0 is over by 2'000, so the pass must broadcast and runs into the recorder's
  // exception.
  t.leaving("s", 0, true);
  t.recorder->fail = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(guarded_tick_pass(*t.app, t.state, 2'000, t.start));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pebblers] a tick panicked; carrying on without it\n");
  t.recorder->fail = false;
  // A new leaving session gives the second pass work of its own, whatever the failed pass did with
  // "s".
  t.leaving("t", 0, true);
  EXPECT_TRUE(guarded_tick_pass(*t.app, t.state, 2'000, t.start));
}

TEST(TickThread, StartedTickEndsALeavingSession) {
  Tick t;
  // The thread reads the real clock, against which a start at 0 is long past the 1.6 s.
  t.leaving("s", 0, true);
  ASSERT_TRUE(start_tick(t.app).ok());
  // Takes the lock for this one lookup, so the tick thread can get it while the test sleeps.
  auto present = [&] { return t.app->sessions.lock()->sessions.count("s") != 0; };
  // An upper limit for slow machines; the wait ends as soon as the session is gone.
  const auto deadline = Steady::now() + 20s;
  while (present() && Steady::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(present());
}

}  // namespace
}  // namespace pebbbblers
