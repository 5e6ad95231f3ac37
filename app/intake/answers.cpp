#include "app/intake/answers.hpp"

#include "app/intake/line_handler.hpp"
#include "app/setups/commands.hpp"
#include "app/setups/entries.hpp"
#include "core/file_read.hpp"
#include "core/paths.hpp"
#include "core/apply.hpp"
#include "core/clock.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/subagents.hpp"
#include "ipc/socket.hpp"

namespace pebbbblers {

bool answer_ask(AppState& state, std::uint64_t ask_id, const Reply& reply) {
  EntriesInput input;
  bool removed = false;
  std::optional<Waiting> held;
  Reply sent = reply;
  {
    auto sessions = state.sessions.lock();
    if (sent.decision == Decision::Allow || sent.decision == Decision::AllowUnseen) {
      sent.decision = sessions->paranoid ? Decision::Allow : Decision::AllowUnseen;
    }
    held = remove_waiting(*state.waiting.lock(), ask_id);
    removed = remove_ask(*sessions, ask_id);
    if (removed) input = entries_input(*sessions);
  }
  // The hook is written to with no lock held: a slow reader stalls only this command.
  bool result = false;
  if (held) {
    Result<void> sent_ok;
    if (!set_blocking(held->connection.get(), true)) sent_ok = make_error(os_error_text(errno));
    if (sent_ok) sent_ok = send_all(held->connection.get(), reply_line(sent));
    held.reset();
    if (!sent_ok) {
      log_line("the hook for ask " + std::to_string(ask_id) + " did not take its answer: " + sent_ok.error());
    }
    result = sent_ok.ok();
  }
  if (removed) state.broadcaster().broadcast_snapshot(build_session_entries(std::move(input), state.registry));
  return result;
}

bool dismiss(AppState& state, const std::string& session_id) {
  EntriesInput input;
  {
    auto sessions = state.sessions.lock();
    std::uint64_t now = wall_ms();
    auto it = sessions->sessions.find(session_id);
    if (it == sessions->sessions.end()) return false;
    Session& session = it->second;
    if (session.state == SessionState::Leaving || session.state == SessionState::Gone) return false;
    leave_session(session, now, false);
    prune_waiting(*sessions, state.waiting);
    input = entries_input(*sessions);
  }
  state.broadcaster().broadcast_snapshot(build_session_entries(std::move(input), state.registry));
  return true;
}

Result<bool> answer_ask_command(AppState& state, const nlohmann::ordered_json& args) {
  constexpr std::string_view kCommand = "answer_ask";
  const nlohmann::ordered_json* id = args.is_object() && args.contains("askId") ? &args["askId"] : nullptr;
  if (id == nullptr) return make_error(invalid_args_message("askId", kCommand, "command answer_ask missing required key askId"));
  if (id->is_number_integer() && !id->is_number_unsigned() && id->get<std::int64_t>() < 0) {
    return make_error(invalid_args_message(
        "askId", kCommand, json::invalid_value_message(json::describe_value(*id), "u64")));
  }
  if (!id->is_number_integer()) {
    return make_error(invalid_args_message("askId", kCommand, json::invalid_type_message(*id, "u64")));
  }
  const nlohmann::ordered_json* reply_arg = args.contains("reply") ? &args["reply"] : nullptr;
  if (reply_arg == nullptr) return make_error(invalid_args_message("reply", kCommand, "command answer_ask missing required key reply"));
  auto reply = decode_reply_value(*reply_arg);
  if (!reply) return make_error(invalid_args_message("reply", kCommand, reply.error()));
  return answer_ask(state, id->get<std::uint64_t>(), *reply);
}

}  // namespace pebbbblers
