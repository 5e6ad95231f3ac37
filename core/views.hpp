#pragma once
// Session views: flat, self-owned pictures of the sessions as the pages draw
// them. They serialise to the snapshot's entry objects (keys in the order the
// pages read them) and compare deeply, which is how the model tells whether
// anything drawn changed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/appearance.hpp"
#include "core/model_family.hpp"
#include "core/sessions.hpp"

namespace pebbbblers {

// Member order below is the JSON key order of each object.

struct OptionView {
  std::string label;
  std::optional<std::string> description;  // the one key left out when absent

  bool operator==(const OptionView&) const = default;
};

struct QuestionView {
  std::string question;
  std::string header;
  std::vector<OptionView> options;
  bool multi_select = false;

  bool operator==(const QuestionView&) const = default;
};

struct AskView {
  std::uint64_t id = 0;
  std::string tool;
  std::string text;
  bool danger = false;
  bool allowable = false;
  bool allow_unseen = false;
  std::vector<QuestionView> questions;
  bool from_subagent = false;

  bool operator==(const AskView&) const = default;
};

struct SubagentView {
  std::string tool_use_id;
  std::optional<std::string> agent_id;
  std::string subagent_type;
  ModelFamily family = ModelFamily::Sonnet;
  bool done = false;  // written as "state": "running" or "done"
  std::optional<std::string> bubble;
  bool bubble_danger = false;
  std::optional<std::string> task;
  std::uint64_t launched_at_ms = 0;
  std::optional<std::uint64_t> context_tokens;
  std::optional<std::uint64_t> context_limit;

  bool operator==(const SubagentView&) const = default;
};

struct SessionView {
  std::string session_id;
  std::string config_dir;
  std::string cwd;
  std::string project;
  SessionState state = SessionState::Idle;
  std::optional<std::string> bubble;
  bool bubble_danger = false;
  bool bubble_speech = false;
  std::optional<std::uint64_t> noticed_at_ms;
  std::optional<std::uint64_t> done_at_ms;
  bool hushed = false;
  std::optional<AskView> ask;
  std::uint64_t more_asks = 0;
  std::optional<std::uint32_t> claude_pid;
  std::optional<ModelFamily> family;
  std::optional<std::string> other_model;
  std::optional<std::uint64_t> context_tokens;
  std::optional<std::uint64_t> context_limit;
  std::uint32_t lines_added = 0;
  std::uint32_t lines_removed = 0;
  std::vector<SubagentView> subagents;
  std::uint64_t hidden_subagents = 0;
  Appearance appearance;

  bool operator==(const SessionView&) const = default;
};

void to_json(nlohmann::ordered_json& out, const OptionView& view);
void to_json(nlohmann::ordered_json& out, const QuestionView& view);
void to_json(nlohmann::ordered_json& out, const AskView& view);
void to_json(nlohmann::ordered_json& out, const SubagentView& view);
void to_json(nlohmann::ordered_json& out, const SessionView& view);

// The last non-empty piece of a working folder split at "/" and "\"; "" when none.
std::string project_name(std::string_view cwd);

SessionView session_view(const Session& session, const Appearance& appearance, bool paranoid);

// Every session in first-sight order, each with the built-in start values and
// the palette colour of its setup folder's position among those seen.
std::vector<SessionView> list_session_views(const Sessions& sessions);

// What the session entries are made from: the views of `list_session_views`,
// but with every subagent kept, so that `set_view_look` can later hide those
// beyond the limit of the view's own look. The two together give the same
// view as `session_view` with that look.
std::vector<SessionView> list_unlooked_session_views(const Sessions& sessions);
void set_view_look(SessionView& view, const Appearance& appearance);

// The default look `list_session_views` gives a session.
Appearance default_appearance(const Sessions& sessions, const Session& session);

// True when the lists differ in length or any entry differs in any field.
bool views_changed(const std::vector<SessionView>& before, const std::vector<SessionView>& after);

// Stable, ascending by first-sight order.
void sort_sessions_by_order(std::vector<const Session*>& sessions);

}  // namespace pebbbblers
