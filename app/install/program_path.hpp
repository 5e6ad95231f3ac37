#pragma once
// Which program the agents' hook and speech entries run, whether that place
// is fit to be written into their files, and whether a command found there
// is this program (also one written by an earlier install elsewhere).
// Program paths are raw bytes; an empty one means "unknown".
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pebbbblers {

// The running executable (/proc/self/exe). After an in-place upgrade the
// kernel reports "<path> (deleted)": the path without that suffix is taken
// when a file is there again, else the lookup fails with the system's text.
Result<std::string> running_exe_path();

// The suffix rule above, for a link text read from `image` (the running
// program's own link: a file really named "... (deleted)" stays as it is).
Result<std::string> exe_path_from_link(const std::string& reported, const std::string& image);

// The executable, or the AppImage file when it runs from an AppImage mount
// and `appimage` is an absolute path. Error: the text the log line carries.
Result<std::string> pick_hook_exe(const Result<std::string>& executable, const std::optional<std::string>& appimage);

// Worked out afresh on every call; logs the failure and gives "".
std::string hook_exe_path();

// Worked out once per process, silently; only for recognising own entries.
const std::optional<std::string>& own_program_path();

// Some component is at least 7 bytes long and begins with ".mount_".
bool is_appimage_mount_path(std::string_view path);

// The program runs as a temporary copy (translocated, a mounted image).
bool app_path_problem(std::string_view path);

// The command names this program: by one of its file names, or by being
// `expected` itself component by component.
bool is_own_command(std::string_view command, std::optional<std::string_view> expected);

}  // namespace pebbbblers
