#include "app/overlay/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pebbbblers {

std::uint32_t overlay_height_cap(std::uint32_t work_area_height) {
  return physical_u32(0.8 * static_cast<double>(work_area_height));
}

WindowGeometry overlay_geometry(const MonitorPlace& place, std::optional<double> extent) {
  const PhysicalRect& area = place.work_area;
  const std::uint32_t cap = overlay_height_cap(area.height);
  std::uint32_t height = cap;
  if (extent) {
    const double wanted = std::ceil(*extent * place.scale);
    std::uint32_t h = 0;
    if (!std::isnan(wanted)) {
      h = wanted >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
              ? std::numeric_limits<std::uint32_t>::max()
              : (wanted <= 0 ? 0 : static_cast<std::uint32_t>(wanted));
    }
    height = std::min(std::max<std::uint32_t>(h, 1), cap);
  }
  WindowGeometry g;
  g.width = area.width;
  g.height = height;
  g.x = area.x;
  // Wraps like the 32-bit sum it is; only absurd work areas get there.
  g.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(area.y) + area.height - height);
  return g;
}

std::optional<double> shelf_room(const MonitorPlace& place) {
  const double room = static_cast<double>(overlay_height_cap(place.work_area.height)) / place.scale;
  if (!std::isfinite(room)) return std::nullopt;
  return room;
}

bool pointer_over_boxes(const std::vector<Rect>& boxes, double pointer_x, double pointer_y, std::int32_t window_x,
                        std::int32_t window_y, double scale) {
  for (const Rect& box : boxes) {
    const double left = window_x + (box.x - kHitMargin) * scale;
    const double top = window_y + (box.y - kHitMargin) * scale;
    const double width = (box.width + 2 * kHitMargin) * scale;
    const double height = (box.height + 2 * kHitMargin) * scale;
    if (left <= pointer_x && pointer_x < left + width && top <= pointer_y && pointer_y < top + height) return true;
  }
  return false;
}

}  // namespace pebbbblers
