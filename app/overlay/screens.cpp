#include "app/overlay/screens.hpp"

namespace pebbbblers {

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

std::string screen_key(const Display& display) {
  return display.name.value_or("") + "|" + std::to_string(display.width) + "x" + std::to_string(display.height) +
         "|" + std::to_string(display.x) + "," + std::to_string(display.y);
}

}  // namespace pebbbblers
