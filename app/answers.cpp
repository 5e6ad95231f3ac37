/*
 * Delivers the user's reply to a waiting hook and makes sessions leave, each as a plain function
 * plus a command that decodes JSON arguments for it. Both plain functions change the session state
 * under its lock, build the new entries there, and broadcast only after the lock is released.
 * Where the waiting map is needed too, the session lock is taken first; keep that order, or two
 * threads could deadlock.
 */
#include "app/answers.hpp"

#include <fcntl.h>

#include "app/line_handler.hpp"
#include "app/setups/commands.hpp"
#include "app/setups/entries.hpp"
#include "app/setups/paths.hpp"
#include "core/apply.hpp"
#include "core/clock.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/subagents.hpp"
#include "ipc/socket.hpp"

namespace pebbbblers {

namespace {

Result<void> set_blocking(int fd) {
  // Only O_NONBLOCK is cleared; the other status flags are written back as read.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return make_error(os_error_text(errno));
  return {};
}

}  // namespace

bool answer_ask(AnswerContext& ctx, std::uint64_t ask_id, const Reply& reply) {
  std::vector<SessionView> entries;
  bool result = false;
  {
    auto sessions = ctx.sessions.lock();
    Reply sent = reply;
    // The session setting picks the kind of allow, whichever one the caller sent: with paranoid
    // on, AllowUnseen goes out as Allow; with it off, Allow goes out as AllowUnseen. Other
    // decisions pass unchanged.
    if (sent.decision == Decision::Allow || sent.decision == Decision::AllowUnseen) {
      sent.decision = sessions->paranoid ? Decision::Allow : Decision::AllowUnseen;
    }
    std::optional<Waiting> held;
    {
      auto map = ctx.waiting.lock();
      // Taking the entry out of the map means that of two answers to one ask, only one finds a
      // connection to write to.
      held = remove_waiting(*map, ask_id);
    }
    if (held) {
      Result<void> sent_ok = set_blocking(held->connection.get());
      if (sent_ok) sent_ok = send_all(held->connection.get(), reply_line(sent));
      held.reset();
      if (!sent_ok) {
        log_line("the hook for ask " + std::to_string(ask_id) + " did not take its answer: " + sent_ok.error());
      }
      result = sent_ok.ok();
    }
    // An ask that is already gone leaves the entries as they were, so there is nothing to
    // broadcast, but the result still tells whether the send succeeded.
    if (!remove_ask(*sessions, ask_id)) return result;
    entries = build_session_entries(*sessions, ctx.registry);
  }
  ctx.broadcaster.broadcast_snapshot(std::move(entries));
  return result;
}

bool dismiss(AnswerContext& ctx, const std::string& session_id) {
  std::vector<SessionView> entries;
  {
    auto sessions = ctx.sessions.lock();
    std::uint64_t now = wall_ms();
    auto it = sessions->sessions.find(session_id);
    if (it == sessions->sessions.end()) return false;
    Session& session = it->second;
    if (session.state == SessionState::Leaving || session.state == SessionState::Gone) return false;
    leave_session(session, now, false);
    prune_waiting(*sessions, ctx.waiting);
    entries = build_session_entries(*sessions, ctx.registry);
  }
  ctx.broadcaster.broadcast_snapshot(std::move(entries));
  return true;
}

Result<bool> answer_ask_command(AnswerContext& ctx, const nlohmann::ordered_json& args) {
  constexpr std::string_view kCommand = "answer_ask";
  const nlohmann::ordered_json* id = args.is_object() && args.contains("askId") ? &args["askId"] : nullptr;
  if (id == nullptr) return make_error(invalid_args_message("askId", kCommand, "command answer_ask missing required key askId"));
  // -3 is an integer out of range and gets the value message; 1.5 or "3" falls through to the type
  // message below.
  if (id->is_number_integer() && !id->is_number_unsigned() && id->get<std::int64_t>() < 0) {
    return make_error(invalid_args_message(
        "askId", kCommand, json::invalid_value_message(json::describe_value(*id), "u64")));
  }
  if (!id->is_number_integer()) {
    return make_error(invalid_args_message("askId", kCommand, json::invalid_type_message(*id, "u64")));
  }
  const nlohmann::ordered_json* reply_arg = args.contains("reply") ? &args["reply"] : nullptr;
  if (reply_arg == nullptr) return make_error(invalid_args_message("reply", kCommand, "command answer_ask missing required key reply"));
  auto reply = decode_reply(reply_arg->dump());
  if (!reply) return make_error(invalid_args_message("reply", kCommand, reply.error()));
  return answer_ask(ctx, id->get<std::uint64_t>(), *reply);
}

Result<bool> dismiss_command(AnswerContext& ctx, const nlohmann::ordered_json& args) {
  auto id = decode_text_arg(args, "sessionId", "dismiss");
  if (!id) return std::move(id).take_error();
  return dismiss(ctx, *id);
}

}  // namespace pebbbblers
