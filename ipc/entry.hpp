#pragma once
// What the entry needs from the command line and the process: option lookup,
// the hook client's inputs, and the silent, always-successful client modes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/agent_kind.hpp"

namespace pebbbblers {

inline constexpr std::size_t kHookInputLimit = 8'388'608;

enum class Mode : std::uint8_t { App, Hook, Mcp };

// The mode word is the first argument after the program name, compared
// exactly.
Mode select_mode(std::span<const std::string_view> args);

// The value of option `name` among `words`: "name value" takes the next word
// whatever it is, "name=value" the rest; the last match wins.
std::string flag_value(std::span<const std::string_view> words, std::string_view name);

// "codex" and "gemini" exactly; anything else is Claude Code.
AgentKind agent_from_option(std::string_view text);

struct HookOptions {
  std::string config_dir;
  AgentKind agent = AgentKind::ClaudeCode;
};

HookOptions hook_options(std::span<const std::string_view> words);

// Standard input read to end of file through `limit` bytes; the rest stays
// unread. None on a read error or when the bytes are not UTF-8.
std::optional<std::string> read_event_text(int fd, std::size_t limit = kHookInputLimit);

// Every environment variable whose name and value are UTF-8, by name.
std::map<std::string, std::string> utf8_environment(char** envp);

// Wall-clock ms since the epoch; 0 before it.
std::uint64_t wall_clock_ms();
std::uint64_t epoch_ms(long long seconds, long nanoseconds);

// Reopens each of descriptors 0-2 that is closed on /dev/null, so no later
// socket or file can take the place of standard output.
void reopen_closed_std_fds();

// Makes the rest of a client mode silent towards the agent: internal faults
// end the process with status 0 and no output.
void make_faults_silent();

}  // namespace pebbbblers
