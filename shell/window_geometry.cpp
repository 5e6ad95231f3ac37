#include "shell/window_geometry.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace pebbbblers {

int floor_div(std::int64_t value, int by) {
  std::int64_t q = value / by;
  if ((value % by != 0) && ((value < 0) != (by < 0))) --q;
  return static_cast<int>(q);
}

int ceil_div(std::uint64_t value, int by) { return static_cast<int>((value + static_cast<std::uint64_t>(by) - 1) / by); }

std::uint32_t physical_u32(double logical, int scale) {
  double v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  if (v > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::int32_t physical_i32(double logical, int scale) {
  double v = std::round(logical * scale);
  if (v < -2147483648.0) return INT32_MIN;
  if (v > 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

PhysicalRect physical_rect(const GdkRectangle& r, int scale) {
  return {physical_i32(r.x, scale), physical_i32(r.y, scale), physical_u32(r.width, scale),
          physical_u32(r.height, scale)};
}

LogicalSize logical_size(std::uint32_t width, std::uint32_t height, int scale) {
  return {std::max(1, ceil_div(width, scale)), std::max(1, ceil_div(height, scale))};
}

void logical_position(std::int32_t x, std::int32_t y, const std::uint32_t* physical_height, int scale, int& lx,
                      int& ly) {
  lx = floor_div(x, scale);
  ly = floor_div(y, scale);
  if (physical_height != nullptr && scale > 1) {
    std::int64_t bottom = static_cast<std::int64_t>(y) + *physical_height;
    ly = floor_div(bottom, scale) - ceil_div(*physical_height, scale);
  }
}

}  // namespace pebbbblers
