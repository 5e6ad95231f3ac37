#pragma once
// The short line a pebbler shows for a tool call, and the full text of the
// call for the ask panel. Pure functions: no state, no clock, no files.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/sessions.hpp"

namespace pebbbblers {

// Limits in characters.
inline constexpr size_t kSayLineChars = 140;
inline constexpr size_t kToolLineChars = 48;
inline constexpr size_t kShortPathChars = 32;

// A text of more than `n` characters becomes its first n - 1 characters and
// "…"; shorter texts come back unchanged. `n` 0 gives the empty text.
std::string cut_chars(std::string_view text, size_t n);

// `path` relative to the working folder `cwd` (unchanged when it does not lie
// under it; empty when it is the folder itself).
std::string relative_path(std::string_view path, std::string_view cwd);

// `relative_path`, shortened to "…/" and its last components when long.
std::string short_path(std::string_view path, std::string_view cwd);

// The first command of a shell command, with " | …" when more follows.
std::optional<std::string> command_summary(std::string_view command);

// The text of a tool call: the short form for the bubble (`full` false) or the
// whole call for the ask panel (`full` true).
std::string tool_detail(std::string_view tool, const nlohmann::ordered_json& input,
                        std::string_view cwd, bool full);

// The bubble line of a tool call: a say-tool text, a dangerous shell command
// in full, or the short detail cut to kToolLineChars.
Line tool_line(std::string_view tool, const nlohmann::ordered_json& input, std::string_view cwd);

// True for the names of the app's own speech tool.
bool is_say_tool(std::string_view tool);

}  // namespace pebbbblers
