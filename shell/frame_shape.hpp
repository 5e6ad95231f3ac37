#pragma once
// An overlay's input shape, and its copy on a window manager's frame:
// reparenting window managers put an overlay in a frame of their own, and
// not all of them give the frame the overlay's input shape, so the empty
// shelf would catch the clicks meant for the windows below it.
#include <gdk/gdk.h>

namespace pebbbblers {

// True lets every click pass through the window. On X11 the frame gets a
// copy now and whenever the window is reframed or moved (`follows_frame`
// records that the window is watched for that).
void set_click_through(GdkWindow* window, bool ignore, bool& follows_frame);

}  // namespace pebbbblers
