#include "app/overlay/screens.hpp"

#include <cmath>
#include <limits>

namespace pebbbblers {

namespace {

template <class T>
T saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

bool same_size(const Display& a, const Display& b) { return a.width == b.width && a.height == b.height; }
bool same_place(const Display& a, const Display& b) { return same_size(a, b) && a.x == b.x && a.y == b.y; }

}  // namespace

std::uint32_t physical_u32(double value) { return saturate<std::uint32_t>(std::round(value)); }
std::int32_t physical_i32(double value) { return saturate<std::int32_t>(std::round(value)); }

bool is_generic_monitor_name(std::string_view name) {
  constexpr std::string_view prefix = "Monitor #";
  if (name.size() <= prefix.size() || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Display screen_from_monitor(const std::optional<std::string>& name, std::uint32_t width, std::uint32_t height,
                            std::int32_t x, std::int32_t y) {
  Display d;
  d.token = name;
  if (name && !is_generic_monitor_name(*name)) d.name = name;
  d.width = width;
  d.height = height;
  d.x = x;
  d.y = y;
  return d;
}

Display screen_from_monitor(const MonitorInfo& monitor) {
  const PhysicalRect& g = monitor.geometry;
  return screen_from_monitor(monitor.name, g.width, g.height, g.x, g.y);
}

std::vector<Display> screens_from_monitors(const std::vector<MonitorInfo>& monitors) {
  std::vector<Display> screens;
  screens.reserve(monitors.size());
  for (const MonitorInfo& m : monitors) screens.push_back(screen_from_monitor(m));
  return screens;
}

std::string screen_key(const Display& display) {
  return display.name.value_or("") + "|" + std::to_string(display.width) + "x" + std::to_string(display.height) +
         "|" + std::to_string(display.x) + "," + std::to_string(display.y);
}

std::optional<MonitorPlace> find_monitor_by_key(const std::vector<MonitorInfo>& monitors, std::string_view key) {
  for (const MonitorInfo& m : monitors) {
    const bool found = key.empty() ? m.primary : screen_key(screen_from_monitor(m)) == key;
    if (found) return MonitorPlace{m.work_area, m.scale};
  }
  return std::nullopt;
}

std::optional<MonitorPlace> find_monitor_by_key(Shell& shell, std::string_view key) {
  auto monitors = shell.monitors();
  if (!monitors) return std::nullopt;
  return find_monitor_by_key(*monitors, key);
}

std::optional<std::size_t> match_saved_screen(const std::vector<Display>& screens, const Stored& saved) {
  Display choice;
  if (const auto* text = std::get_if<std::string>(&saved)) {
    if (is_generic_monitor_name(*text)) return std::nullopt;
    choice.name = *text;
  } else {
    choice = std::get<Display>(saved);
  }
  const bool has_token = choice.token.has_value();
  const bool has_name = choice.name.has_value();
  const bool has_size = choice.width != 0 && choice.height != 0;
  const auto named = [&](const Display& s) { return s.name && *s.name == *choice.name; };

  struct Pass {
    bool applies;
    bool (*passes)(const Display& screen, const Display& choice, bool named);
  };
  const Pass passes[] = {
      {has_token, [](const Display& s, const Display& c, bool) { return s.token && *s.token == *c.token; }},
      {has_name && has_size, [](const Display& s, const Display& c, bool n) { return n && same_place(s, c); }},
      {has_name && has_size, [](const Display& s, const Display& c, bool n) { return n && same_size(s, c); }},
      {has_name, [](const Display&, const Display&, bool n) { return n; }},
      {!has_name && has_size, [](const Display& s, const Display& c, bool) { return same_place(s, c); }},
  };
  for (const Pass& pass : passes) {
    if (!pass.applies) continue;
    std::optional<std::size_t> found;
    std::size_t count = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
      const bool n = has_name && named(screens[i]);
      if (!pass.passes(screens[i], choice, n)) continue;
      if (count++ == 0) found = i;
    }
    if (count == 1) return found;
  }
  return std::nullopt;
}

std::string saved_screen_key(const Stored& saved, const std::vector<Display>& screens) {
  if (auto index = match_saved_screen(screens, saved)) return screen_key(screens[*index]);
  if (const auto* text = std::get_if<std::string>(&saved)) return *text;
  return screen_key(std::get<Display>(saved));
}

}  // namespace pebbbblers
