#include "app/overlay/page_commands.hpp"

#include <cmath>

#include "app/overlay/geometry.hpp"
#include "app/overlay/screens.hpp"
#include "core/log.hpp"

namespace pebbbblers {

void set_hit_boxes(const OverlayStates& states, const std::string& label, std::vector<Rect> rects) {
  if (states.hit_boxes) states.hit_boxes->set(label, std::move(rects));
}

void set_shelf_extent(Shell& shell, const OverlayStates& states, const std::string& label, double height) {
  if (!std::isfinite(height)) return;
  const double extent = height < 0 ? 0 : height;
  if (states.extents) states.extents->set(label, extent);
  auto key = monitor_of_window(states, label);
  if (!key) return;
  auto place = find_monitor_by_key(shell, *key);
  if (!place) return;
  const WindowGeometry g = overlay_geometry(*place, extent);
  Result<void> sent = shell.set_size(label, g.width, g.height);
  if (sent) sent = shell.set_position(label, g.x, g.y);
  if (!sent) log_line("cannot resize the overlay on " + *key + ": " + sent.error());
}

std::optional<double> shelf_room(Shell& shell, const OverlayStates& states, const std::string& label) {
  auto key = monitor_of_window(states, label);
  if (!key) return std::nullopt;
  auto place = find_monitor_by_key(shell, *key);
  if (!place) return std::nullopt;
  return shelf_room(*place);
}

void hold_below_menus(Shell& shell, const std::string& label, bool below) {
  auto ran = shell.run_on_main([label, below] { (void)label, (void)below; });
  if (!ran) log_line("could not change the overlay's level: " + ran.error());
}

}  // namespace pebbbblers
