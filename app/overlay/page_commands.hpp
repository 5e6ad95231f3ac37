#pragma once
// What an overlay page tells the native side about its own window (known
// by the label the shell bound to it): where it takes clicks, how tall its
// shelf is, how tall it may grow, and when a native menu opens over it.
// They run on the main thread.
#include <optional>
#include <string>
#include <vector>

#include "app/overlay/states.hpp"
#include "app/overlay/windows.hpp"
#include "app/shell.hpp"

namespace pebbbblers {

// Replaces the window's list; the supervisor uses it from its next pass.
void set_hit_boxes(const OverlayStates& states, const std::string& label, std::vector<Rect> rects);

// Stores the height (a negative one as 0; a non-finite one is ignored) and
// re-sizes and re-places the window at once when its screen is connected.
void set_shelf_extent(Shell& shell, const OverlayStates& states, const std::string& label, double height);

// The tallest shelf the window's screen allows, in logical pixels; none when
// the window is no open overlay or its screen is gone.
std::optional<double> shelf_room(Shell& shell, const OverlayStates& states, const std::string& label);

// The window's stacking stays as it is here; the step still runs so a
// failure to reach the main thread is reported.
void hold_below_menus(Shell& shell, const std::string& label, bool below);

}  // namespace pebbbblers
