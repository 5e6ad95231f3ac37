#include "app/tick.hpp"

#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/intake/line_handler.hpp"
#include "app/setups/entries.hpp"
#include "core/apply.hpp"
#include "core/bubbles.hpp"
#include "core/clock.hpp"
#include "core/liveness.hpp"
#include "core/log.hpp"
#include "core/saturating.hpp"
#include "core/subagents.hpp"

namespace pebbbblers {
namespace {

// Speech expiry and the rotating lines; true when a shown line changed.
bool expire_and_rotate(Session& session, std::uint64_t now_ms) {
  bool changed = false;
  if (session.speech_until_ms && now_ms >= *session.speech_until_ms) {
    session.speech_until_ms.reset();
    if (session.queued) {
      session.bubble = std::move(session.queued);
      session.queued.reset();
      changed = true;
    }
  }
  if (advance_line_pickers(session, now_ms)) changed = true;
  return changed;
}

bool done_leaving(const Session& session, std::uint64_t now_ms) {
  return session.state == SessionState::Leaving && session.leaving_since_ms &&
         now_ms >= saturating_add(*session.leaving_since_ms, kLeavingMs);
}

// Sessions whose leaving time is over are removed or marked gone.
bool finish_leaving(Sessions& sessions, std::uint64_t now_ms) {
  bool changed = false;
  for (auto it = sessions.sessions.begin(); it != sessions.sessions.end();) {
    Session& session = it->second;
    if (done_leaving(session, now_ms)) {
      changed = true;
      if (session.forget_after_leaving) {
        it = sessions.sessions.erase(it);
        continue;
      }
      session.state = SessionState::Gone;
      session.leaving_since_ms.reset();
    }
    ++it;
  }
  return changed;
}

// Whether each agent process lives, read from /proc with no lock held.
using Liveness = std::map<std::uint32_t, bool>;

// The processes of the sessions the check will look at: all but those still
// leaving once this pass has ended the leaving that is over.
std::vector<std::uint32_t> pids_to_check(const Sessions& sessions, std::uint64_t now_ms) {
  std::vector<std::uint32_t> pids;
  for (const auto& [id, session] : sessions.sessions) {
    if (!session.claude_pid) continue;
    if (session.state != SessionState::Leaving || done_leaving(session, now_ms)) pids.push_back(*session.claude_pid);
  }
  return pids;
}

Liveness read_liveness(ProcessTable& processes, const std::vector<std::uint32_t>& pids) {
  Liveness alive;
  for (std::uint32_t pid : pids) {
    if (!alive.contains(pid)) alive.emplace(pid, process_alive(processes, pid));
  }
  return alive;
}

bool session_ended(Session& session, const Liveness& alive, std::uint64_t now_ms) {
  if (session.claude_pid) {
    // A process that was not read (its session came or changed meanwhile)
    // waits for the next check.
    auto it = alive.find(*session.claude_pid);
    return it != alive.end() && !it->second;
  }
  if (session.last_event_ms == 0) {
    // Events without a time: the clock starts at the first look.
    session.last_event_ms = now_ms;
    return false;
  }
  const std::uint64_t silent = now_ms > session.last_event_ms ? now_ms - session.last_event_ms : 0;
  return silent > kSilentSessionMs;
}

// Sessions whose agent has ended: a gone one is removed, any other starts
// leaving to be forgotten. Leaving sessions are not looked at.
bool check_processes(Sessions& sessions, const Liveness& alive, std::uint64_t now_ms) {
  bool changed = false;
  for (auto it = sessions.sessions.begin(); it != sessions.sessions.end();) {
    Session& session = it->second;
    if (session.state == SessionState::Leaving || !session_ended(session, alive, now_ms)) {
      ++it;
      continue;
    }
    changed = true;
    if (session.state == SessionState::Gone) {
      it = sessions.sessions.erase(it);
      continue;
    }
    leave_session(session, now_ms, true);
    ++it;
  }
  return changed;
}

// Held connections whose hook client went away are closed; their asks go.
bool drop_gone_hooks(Sessions& sessions, WaitingHooks& waiting) {
  std::vector<std::uint64_t> gone;
  {
    auto map = waiting.lock();
    for (auto& [ask_id, held] : *map) {
      if (peer_gone(held.connection.get())) gone.push_back(ask_id);
    }
    for (std::uint64_t ask_id : gone) remove_waiting(*map, ask_id);
  }
  bool changed = false;
  for (std::uint64_t ask_id : gone) {
    if (remove_ask(sessions, ask_id)) changed = true;
  }
  return changed;
}

}  // namespace

bool tick_pass(AppState& app, TickState& state, std::uint64_t now_ms,
               std::chrono::steady_clock::time_point steady_now) {
  // A clock that went backwards counts as less than the period.
  std::optional<Liveness> alive;
  if (steady_now - state.last_check >= kProcessCheckPeriod) {
    state.last_check = steady_now;
    std::vector<std::uint32_t> pids;
    {
      auto sessions = app.sessions.lock();
      pids = pids_to_check(*sessions, now_ms);
    }
    alive = read_liveness(state.processes, pids);
  }
  EntriesInput input;
  bool changed = false;
  {
    auto sessions = alive ? app.sessions.lock_again() : app.sessions.lock();
    for (auto& [id, session] : sessions->sessions) {
      if (expire_and_rotate(session, now_ms)) changed = true;
    }
    if (finish_leaving(*sessions, now_ms)) changed = true;
    if (alive && check_processes(*sessions, *alive, now_ms)) changed = true;
    if (drop_gone_hooks(*sessions, app.waiting)) changed = true;
    prune_waiting(*sessions, app.waiting);
    if (changed) input = entries_input(*sessions);
  }
  if (changed) app.broadcaster().broadcast_snapshot(build_session_entries(std::move(input), app.registry));
  return changed;
}

bool guarded_tick_pass(AppState& app, TickState& state, std::uint64_t now_ms,
                       std::chrono::steady_clock::time_point steady_now) {
  try {
    return tick_pass(app, state, now_ms, steady_now);
  } catch (...) {
    // A lock held at that moment stays poisoned for its next taker to report.
    log_line("a tick panicked; carrying on without it");
    return false;
  }
}

void tick_loop(SharedAppState app) {
  TickState state{ProcessTable(), std::chrono::steady_clock::now()};
  for (;;) {
    // sleep_for resumes after a signal for the time left.
    std::this_thread::sleep_for(kTickPeriod);
    guarded_tick_pass(*app, state, wall_ms(), std::chrono::steady_clock::now());
  }
}

Result<void> start_tick(SharedAppState app) {
  try {
    std::thread(tick_loop, std::move(app)).detach();
  } catch (const std::system_error& e) {
    return make_error(std::string("failed to spawn thread: ") + e.what());
  }
  return {};
}

}  // namespace pebbbblers
