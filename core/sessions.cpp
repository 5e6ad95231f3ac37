#include "core/sessions.hpp"

#include "core/siphash.hpp"

namespace pebbbblers {

std::string_view session_state_word(SessionState state) {
  switch (state) {
    case SessionState::Idle: return "idle";
    case SessionState::Working: return "working";
    case SessionState::NeedsYou: return "needsYou";
    case SessionState::Done: return "done";
    case SessionState::Leaving: return "leaving";
    case SessionState::Gone: return "gone";
  }
  return "idle";
}

Session& session_entry(Sessions& sessions, const std::string& id) {
  auto it = sessions.sessions.find(id);
  if (it != sessions.sessions.end()) return it->second;
  sessions.next_order += 1;
  Session session;
  session.id = id;
  session.order = sessions.next_order;
  return sessions.sessions.emplace(id, std::move(session)).first->second;
}

void remember_config_dir(Sessions& sessions, std::string_view config_dir) {
  if (config_dir.empty()) return;
  sessions.config_dirs.add(config_dir);
}

LinePicker start_picker(std::string_view session_id, std::uint64_t now_ms) {
  SipHasher13 hasher;
  hasher.write_str(session_id);
  hasher.write_u64(now_ms);
  return LinePicker{hasher.finish(), now_ms, 0};
}

}  // namespace pebbbblers
