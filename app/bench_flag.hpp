#pragma once
// PEBBLERS_BENCH: lets the overlay pages report their own frame figures.
#include <optional>
#include <string_view>

namespace pebbbblers {

// On unless unset, not UTF-8, or (trimmed, lower-cased) empty, "0", "no",
// "off" or "false". Read afresh on every call.
bool bench_flag();

// The same rule for a given value (none: unset).
bool bench_flag_value(std::optional<std::string_view> value);

}  // namespace pebbbblers
