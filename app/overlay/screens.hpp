#pragma once
// Screen records: the Display the app makes from a connected monitor, and
// the key that names it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/setups/prefs.hpp"

namespace pebbbblers {

// "Monitor #" followed by one or more ASCII digits and nothing else: the name
// the windowing layer makes up for a monitor that reports none.
bool is_generic_monitor_name(std::string_view name);

// `token` keeps the name as reported; `name` drops a generic one.
Display screen_from_monitor(const std::optional<std::string>& name, std::uint32_t width, std::uint32_t height,
                            std::int32_t x, std::int32_t y);

// "{name}|{width}x{height}|{x},{y}", an empty name when none.
std::string screen_key(const Display& display);

}  // namespace pebbbblers
