#pragma once
// Where an overlay window goes and when the pointer is over something the
// page draws. All window values are physical pixels; page values logical.
#include <cstdint>
#include <optional>
#include <vector>

#include "app/overlay/screens.hpp"
#include "app/overlay/states.hpp"

namespace pebbbblers {

struct WindowGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const WindowGeometry&) const = default;
};

// 80 % of the work area's height, rounded half away from zero.
std::uint32_t overlay_height_cap(std::uint32_t work_area_height);

// The strip along the bottom of the work area: the cap without an extent,
// else the extent in physical pixels (rounded up) between 1 and the cap.
WindowGeometry overlay_geometry(const MonitorPlace& place, std::optional<double> extent);

// The cap in logical pixels; none when that is not a finite number.
std::optional<double> shelf_room(const MonitorPlace& place);

// Hit boxes are grown by this many logical pixels on every side.
inline constexpr double kHitMargin = 6;

// Whether the pointer lies in a grown box of a window at (`window_x`,
// `window_y`) with `scale`; left and top edges belong to a box, right and
// bottom edges do not, and a comparison with not-a-number fails.
bool pointer_over_boxes(const std::vector<Rect>& boxes, double pointer_x, double pointer_y, std::int32_t window_x,
                        std::int32_t window_y, double scale);

}  // namespace pebbbblers
