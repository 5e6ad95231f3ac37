// The app's reply to a held hook, and the hook output made from it. The first
// line is the reply; the rest, when it is JSON, is the event it answers.
#include "core/asks.hpp"
#include "core/json_reader.hpp"
#include "fuzz_support.hpp"

using namespace pebbbblers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::size_t lf = text.find('\n');
  const std::string_view line = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
  auto reply = decode_reply(line);
  if (!reply) return 0;
  // What decodes is written back as the same reply.
  auto again = decode_reply(reply_line(*reply));
  FUZZ_CHECK(again && *again == *reply);
  nlohmann::ordered_json event = {{"hook_event_name", "PermissionRequest"},
                                  {"tool_name", "AskUserQuestion"},
                                  {"tool_input", {{"questions", nlohmann::ordered_json::array()}}}};
  if (lf != std::string_view::npos) {
    if (auto given = json::parse_json(text.substr(lf + 1))) event = std::move(*given);
  }
  if (auto out = hook_output(event, *reply)) (void)out->dump();
  return 0;
}
