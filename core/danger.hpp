#pragma once
// Judges whether a shell command line an agent is about to run is dangerous:
// it destroys files or history, gains privileges, or runs code the line does
// not show. A pure function of the text: no shell is run and nothing is
// expanded; the line is split with a simplified shell grammar and fixed rules
// apply. Work is linear in the line's length: nesting is followed at most
// kMaxDangerDepth levels deep, and anything deeper counts as dangerous.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pebbbblers {

inline constexpr unsigned kMaxDangerDepth = 4;

struct SimpleCommand {
  std::vector<std::string> words;  // quotes removed; substitutions kept in place
  bool pipes_into_next = false;    // ended by "|" or "|&"
  bool operator==(const SimpleCommand&) const = default;
};

struct CommandLineParts {
  std::vector<SimpleCommand> commands;     // none with an empty word list
  std::vector<std::string> substitutions;  // bodies of $(..), `..`, <(..), >(..) at this level
  bool operator==(const CommandLineParts&) const = default;
};

using Words = std::span<const std::string>;

// The command that actually runs once assignments, keywords and wrappers
// (env, nohup, timeout, ...) are skipped: its name after the last "/", and
// the words after it. Both view the words it was found in.
struct WrappedCommand {
  std::string_view name;
  Words args;
};

// Callers outside this module pass depth 0.
bool is_dangerous_command(std::string_view command, unsigned depth = 0);

CommandLineParts split_command_line(std::string_view text);
std::optional<WrappedCommand> strip_wrappers(Words words);
std::vector<std::string> drop_redirections(Words words);
bool reads_program_from_stdin(std::string_view name, Words args);

// The rules for one simple command.
bool simple_command_is_dangerous(Words words, unsigned depth);
bool has_flag(Words args, char letter, std::string_view long_option);
bool has_download_substitution(std::string_view word);
bool git_is_dangerous(Words args);
bool find_is_dangerous(Words args, unsigned depth);
std::optional<std::string> shell_inline_command(Words args);
std::optional<std::string> command_option_value(Words args);
std::optional<std::string> here_string_text(Words args);

}  // namespace pebbbblers
