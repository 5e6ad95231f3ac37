#include "app/intake/line_handler.hpp"

#include "app/setups/entries.hpp"
#include "core/apply.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/recovery.hpp"
#include "core/subagents.hpp"
#include "core/transcript_jobs.hpp"
#include "core/transcripts.hpp"
#include "core/views.hpp"

namespace pebbbblers {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

struct Merge {
  RecoveredSession session;
};
struct Remove {
  std::string session_id;
};
using RecoveryOutcome = std::variant<Merge, Remove>;

struct SessionUsage {
  std::string session_id;
  TranscriptUsage usage;
};
struct SubagentUsage {
  std::string session_id;
  std::string agent_id;
  TranscriptUsage usage;
};

}  // namespace

std::string describe_rejection(const LineRejection& rejection) {
  return std::visit(Overloaded{
                        [](const TooLong& r) {
                          return "line of " + std::to_string(r.bytes) + " bytes exceeds " +
                                 std::to_string(kMaxLineBytes);
                        },
                        [](const Malformed& r) { return "malformed envelope: " + r.message; },
                        [](const UnsupportedVersion& r) { return "unsupported envelope version " + std::to_string(r.v); },
                    },
                    rejection);
}

std::variant<Envelope, LineRejection> check_line(std::string_view line) {
  if (line.size() > kMaxLineBytes) return LineRejection{TooLong{line.size()}};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto v = decode_version_probe(line);
  if (!v) return LineRejection{Malformed{v.error()}};
  if (*v != 1) return LineRejection{UnsupportedVersion{*v}};
  auto envelope = decode_envelope(line);
  if (!envelope) return LineRejection{Malformed{envelope.error()}};
  return std::move(*envelope);
}

void prune_waiting(const Sessions& sessions, WaitingHooks& waiting) {
  prune_waiting_ids(open_ask_ids(sessions), waiting);
}

void handle_line(AppState& state, IncomingLine incoming) {
  auto checked = check_line(incoming.line);
  if (auto* rejection = std::get_if<LineRejection>(&checked)) {
    log_line("dropped line: " + describe_rejection(*rejection));
    return;  // the connection closes with `incoming`
  }
  Envelope& envelope = std::get<Envelope>(checked);

  ReadingsRequest targets;
  std::vector<TranscriptJob> transcript_jobs;
  std::vector<SubagentTranscriptJob> subagent_jobs;
  std::vector<RecoveryJob> recovery_jobs;
  bool changed = false;
  {
    auto sessions = state.sessions.lock();
    auto before = open_ask_ids(*sessions);
    changed = apply_event(*sessions, envelope);
    auto after = open_ask_ids(*sessions);
    for (std::uint64_t id : after) {
      if (before.count(id) != 0) continue;
      // The smallest new id holds the hook; an entry already there is replaced.
      auto map = state.waiting.lock();
      (*map)[id] = Waiting{std::move(incoming.connection)};
      break;
    }
    prune_waiting(*sessions, state.waiting);
    // The folders straight from the sessions: no views are needed for them.
    std::vector<const Session*> ordered;
    ordered.reserve(sessions->sessions.size());
    for (const auto& [id, session] : sessions->sessions) ordered.push_back(&session);
    sort_sessions_by_order(ordered);
    for (const Session* session : ordered) {
      targets.push_back(ReadingTarget{session->cwd, session->state == SessionState::Working});
    }
    while (auto job = next_transcript_job(*sessions)) transcript_jobs.push_back(std::move(*job));
    while (auto job = next_subagent_transcript_job(*sessions)) subagent_jobs.push_back(std::move(*job));
    while (auto job = next_recovery_job(*sessions)) recovery_jobs.push_back(std::move(*job));
  }

  // No lock while files are read or the worker is offered its request.
  bool any_working = false;
  for (const auto& t : targets) any_working = any_working || t.working;
  if (any_working) {
    if (state.readings().try_offer(std::move(targets)) == ReadingsChannel::Offer::Closed) {
      log_line("readings worker is gone; branch tallies have stopped");
    }
  }
  std::vector<SessionUsage> session_usage;
  for (const auto& job : transcript_jobs) {
    if (auto usage = read_transcript_usage(job.transcript_path, false)) {
      session_usage.push_back(SessionUsage{job.session_id, std::move(*usage)});
    }
  }
  std::vector<SubagentUsage> subagent_usage;
  for (const auto& job : subagent_jobs) {
    if (auto usage = read_transcript_usage(job.path, true)) {
      subagent_usage.push_back(SubagentUsage{job.session_id, job.agent_id, std::move(*usage)});
    }
  }
  std::vector<RecoveryOutcome> outcomes;
  for (const auto& job : recovery_jobs) {
    auto file = session_file_for_job(job);
    if (!file) {
      outcomes.push_back(Remove{job.session_id});
      continue;
    }
    outcomes.push_back(Merge{recover_session(*file, job.config_dir, job.transcript_path)});
  }

  EntriesInput input;
  {
    auto sessions = state.sessions.lock();
    for (auto& outcome : outcomes) {
      if (auto* remove = std::get_if<Remove>(&outcome)) {
        changed = sessions->sessions.erase(remove->session_id) > 0 || changed;
      } else {
        changed = apply_recovered_session(*sessions, std::move(std::get<Merge>(outcome).session), wall_ms()) ||
                  changed;
      }
    }
    for (auto& reading : session_usage) {
      changed = set_session_usage(*sessions, reading.session_id, std::move(reading.usage)) || changed;
    }
    for (auto& reading : subagent_usage) {
      auto it = sessions->sessions.find(reading.session_id);
      if (it == sessions->sessions.end()) continue;
      changed = set_subagent_usage(it->second.subagents, reading.agent_id, std::move(reading.usage)) || changed;
    }
    if (!changed) return;
    // The one time this line's views are built.
    input = entries_input(*sessions);
  }
  state.broadcaster().broadcast_snapshot(build_session_entries(std::move(input), state.registry));
  // A connection not held for an ask closes as `incoming` goes, after the broadcast.
}

}  // namespace pebbbblers
