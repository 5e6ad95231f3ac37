#pragma once
// Between the app's physical pixels and GTK's logical ones at an integer
// scale: sizes round up, positions keep the bottom edge the overlays stand on.
#include <gdk/gdk.h>

#include <cstdint>

#include "app/shell.hpp"

namespace pebbbblers {

// Logical to physical, rounded and saturated.
PhysicalRect physical_rect(const GdkRectangle& r, int scale);

// A physical size as GTK's logical one, never below 1x1.
LogicalSize logical_size(std::uint32_t width, std::uint32_t height, int scale);
// A physical top-left corner as GTK's logical one; with the window's
// physical height known, the bottom edge is kept rather than the top.
void logical_position(std::int32_t x, std::int32_t y, const std::uint32_t* physical_height, int scale, int& lx,
                      int& ly);

}  // namespace pebbbblers
