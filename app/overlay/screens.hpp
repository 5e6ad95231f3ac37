#pragma once
// Screen records: the Display the app makes from a connected monitor, the
// key that names it, and finding a monitor or a saved choice again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/setups/prefs.hpp"
#include "app/shell.hpp"

namespace pebbbblers {

// What a window is placed in: a monitor's work area and scale factor.
struct MonitorPlace {
  PhysicalRect work_area;
  double scale = 1.0;

  bool operator==(const MonitorPlace&) const = default;
};

// Logical values times the scale, rounded half away from zero, saturated to
// the field's range (not-a-number gives 0).
std::uint32_t physical_u32(double value);
std::int32_t physical_i32(double value);

// "Monitor #" followed by one or more ASCII digits and nothing else: the name
// the windowing layer makes up for a monitor that reports none.
bool is_generic_monitor_name(std::string_view name);

// `token` keeps the name as reported; `name` drops a generic one.
Display screen_from_monitor(const std::optional<std::string>& name, std::uint32_t width, std::uint32_t height,
                            std::int32_t x, std::int32_t y);
Display screen_from_monitor(const MonitorInfo& monitor);
std::vector<Display> screens_from_monitors(const std::vector<MonitorInfo>& monitors);

// "{name}|{width}x{height}|{x},{y}", an empty name when none.
std::string screen_key(const Display& display);

// The empty key is the primary monitor; any other key the first monitor in
// list order whose key equals it.
std::optional<MonitorPlace> find_monitor_by_key(const std::vector<MonitorInfo>& monitors, std::string_view key);
// The same over a fresh query; a failed query finds nothing.
std::optional<MonitorPlace> find_monitor_by_key(Shell& shell, std::string_view key);

// The index of the screen a saved choice designates: five passes (token;
// name, size and position; name and size; name; size and position of a
// nameless choice), the first pass that exactly one screen passes wins.
std::optional<std::size_t> match_saved_screen(const std::vector<Display>& screens, const Stored& saved);

// The key the settings page shows for a saved choice: the matched screen's,
// else an older plain name unchanged, else the key of the stored display.
std::string saved_screen_key(const Stored& saved, const std::vector<Display>& screens);

}  // namespace pebbbblers
