// The shell-command danger check, on any command line.
#include "core/danger.hpp"
#include "fuzz_support.hpp"

using namespace pebbbblers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)is_dangerous_command(text);
  CommandLineParts parts = split_command_line(text);
  for (const SimpleCommand& command : parts.commands) {
    FUZZ_CHECK(!command.words.empty());
    (void)drop_redirections(command.words);
    if (auto wrapped = strip_wrappers(command.words)) (void)reads_program_from_stdin(wrapped->name, wrapped->args);
  }
  return 0;
}
