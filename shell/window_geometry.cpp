/*
 * Converts between physical and logical pixels, with scale a positive integer.
 */
#include "shell/window_geometry.hpp"

#include <algorithm>

#include "app/overlay/screens.hpp"

namespace pebbbblers {

namespace {

int floor_div(std::int64_t value, int by) {
  // Division truncates toward zero, so negatives with a remainder step down: -3 / 2 gives -2, not
  // -1.
  std::int64_t q = value / by;
  if ((value % by != 0) && ((value < 0) != (by < 0))) --q;
  return static_cast<int>(q);
}

int ceil_div(std::uint64_t value, int by) { return static_cast<int>((value + static_cast<std::uint64_t>(by) - 1) / by); }

}  // namespace

PhysicalRect physical_rect(const GdkRectangle& r, int scale) {
  // Multiplied as double, so a large coordinate cannot overflow int.
  const auto times = [scale](int logical) { return static_cast<double>(logical) * scale; };
  return {physical_i32(times(r.x)), physical_i32(times(r.y)), physical_u32(times(r.width)),
          physical_u32(times(r.height))};
}

LogicalSize logical_size(std::uint32_t width, std::uint32_t height, int scale) {
  return {std::max(1, ceil_div(width, scale)), std::max(1, ceil_div(height, scale))};
}

void logical_position(std::int32_t x, std::int32_t y, const std::uint32_t* physical_height, int scale, int& lx,
                      int& ly) {
  lx = floor_div(x, scale);
  ly = floor_div(y, scale);
  if (physical_height != nullptr && scale > 1) {
    // At scale 2, y = 100 and height 51 end at 151: 75 - 26 = 49, whereas flooring the top gives
    // 50 and a bottom at 152.
    std::int64_t bottom = static_cast<std::int64_t>(y) + *physical_height;
    ly = floor_div(bottom, scale) - ceil_div(*physical_height, scale);
  }
}

}  // namespace pebbbblers
