// Tool lines and ask texts. Input: the tool name, a line feed, the working
// folder, a line feed, then the tool input (JSON, else taken as a string).
#include "core/asks.hpp"
#include "core/json_reader.hpp"
#include "core/subagents.hpp"
#include "core/tool_lines.hpp"
#include "core/utf8.hpp"
#include "fuzz_support.hpp"

using namespace pebbbblers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto next_line = [&]() {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    return line;
  };
  // Hook events carry valid UTF-8 only: the reader refuses anything else.
  const std::string tool = utf8::lossy(next_line());
  const std::string cwd = utf8::lossy(next_line());
  nlohmann::ordered_json input;
  if (auto parsed = json::parse_json(text)) {
    input = std::move(*parsed);
  } else {
    input = utf8::lossy(text);
  }
  for (const bool full : {false, true}) {
    const std::string detail = tool_detail(tool, input, cwd, full);
    FUZZ_CHECK(utf8::is_valid(detail));
  }
  const Line line = tool_line(tool, input, cwd);
  FUZZ_CHECK(utf8::is_valid(line.text));
  const Line ask = ask_line(tool, input, cwd);
  FUZZ_CHECK(utf8::is_valid(ask.text));
  (void)ask_questions(tool, input);
  (void)ask_check(tool, input);
  (void)short_path(tool, cwd);
  (void)command_summary(tool);
  const std::string cut = cut_chars(tool, 7);
  FUZZ_CHECK(utf8::char_count(cut) <= 7);
  return 0;
}
