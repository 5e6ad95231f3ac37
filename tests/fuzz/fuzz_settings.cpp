// The lenient settings parser, on any JSON text, in both scopes.
#include "core/json_reader.hpp"
#include "core/settings.hpp"
#include "fuzz_support.hpp"

using namespace pebbbblers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse_json(fuzz::as_text(data, size));
  if (!value) return 0;
  ParsedSettings setup = parse_settings(*value);
  ParsedSettings defaults = apply_scope_rules(*value);
  // The defaults scope must end with both fields unset, whatever the JSON holds.
  FUZZ_CHECK(!defaults.patch.profile && !defaults.patch.project_overrides);
  for (const auto* parsed : {&setup, &defaults}) {
    // An unset value passes; a set one must lie in 2 to 3600, both ends included, so 1 or 3601
    // aborts.
    if (parsed->patch.nudge_after_sec) FUZZ_CHECK(*parsed->patch.nudge_after_sec >= 2 && *parsed->patch.nudge_after_sec <= 3600);
  }
  return 0;
}
