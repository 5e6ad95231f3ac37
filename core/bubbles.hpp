#pragma once
// Which line a pebbler's bubble shows now: its stored line, or a canned line
// while it waits on subagents or compacts its context. Canned lines are
// picked by SipHash-1-3 so every machine shows the same line for the same
// session, start time and step.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/sessions.hpp"

namespace pebbbblers {

// The canned tables. Rows carry inline effect tags ("<bold>" ...) for the
// overlay page; "{n}" stands for the number of subagents.
std::span<const std::string_view> compacting_lines();       // 18 rows
std::span<const std::string_view> waiting_unknown_lines();  // 13 rows
std::span<const std::string_view> waiting_one_lines();      // 22 rows
std::span<const std::string_view> waiting_many_lines();     // 22 rows

// The placeholder line stored while the agent compacts: U+0001 "compacting",
// not spoken. The pages never see it; `bubble_line` turns it into a canned line.
inline constexpr std::string_view kCompactingMarkerText = "\x01" "compacting";
Line compacting_marker();
// Exactly the marker's 11 bytes and not spoken (danger does not matter).
bool is_compacting_marker(const Line& line);

// Row of a table of `table_size` rows (> 0) that the picker points at.
std::size_t pick_index(const LinePicker& picker, std::size_t table_size);

// The line the session shows now.
std::optional<Line> bubble_line(const Session& session);

// Moves both rotations to `now_ms` (one step a minute for waiting lines, one
// every 20 s for compacting lines); true when the shown line changed.
bool advance_line_pickers(Session& session, std::uint64_t now_ms);

// A click on a finished pebbler: true only when it was done and not yet hushed.
bool hush_done_session(Sessions& sessions, std::string_view session_id);

}  // namespace pebbbblers
