/*
 * Lets clicks through an overlay window and keeps the window manager's frame around it in
 * agreement. set_click_through first sets the window's own input region, then copies it to the
 * frame. The event filter it installs repeats that copy after a reparent or configure event, so
 * the window's own shape is the one source.
 */
#include "shell/frame_shape.hpp"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace pebbbblers {
namespace {

void mirror_input_shape_to_frame(GdkDisplay* display, Display* dpy, ::Window xid) {
  gdk_x11_display_error_trap_push(display);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, xid, &root, &parent, &children, &count) != 0) {
    if (children != nullptr) XFree(children);
    XWindowAttributes at;
    // A parent that is the root means there is no frame. Otherwise at.x and at.y are the window's
    // offset inside its parent, which puts the shape where the window sits.
    if (parent != 0 && parent != root && XGetWindowAttributes(dpy, xid, &at) != 0)
      XShapeCombineShape(dpy, parent, ShapeInput, at.x, at.y, xid, ShapeInput, ShapeSet);
  }
  // The frame can go between the calls; that is no fault of ours.
  gdk_x11_display_error_trap_pop_ignored(display);
}

GdkFilterReturn on_overlay_reframed(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent* e = static_cast<const XEvent*>(native);
  ::Window xid = 0;
  if (e->type == ReparentNotify) xid = e->xreparent.window;
  if (e->type == ConfigureNotify) xid = e->xconfigure.window;
  if (xid != 0) {
    GdkDisplay* display = gdk_x11_lookup_xdisplay(e->xany.display);
    if (display != nullptr) mirror_input_shape_to_frame(display, e->xany.display, xid);
  }
  // The filter only watches: GDK still needs the event to track the window.
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void set_click_through(GdkWindow* gdk, bool ignore, bool& follows_frame) {
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
  if (!GDK_IS_X11_WINDOW(gdk)) return;
  // One filter per window, or each event would copy the shape several times.
  if (!follows_frame) {
    gdk_window_add_filter(gdk, on_overlay_reframed, nullptr);
    follows_frame = true;
  }
  GdkDisplay* display = gdk_window_get_display(gdk);
  mirror_input_shape_to_frame(display, GDK_DISPLAY_XDISPLAY(display), gdk_x11_window_get_xid(gdk));
}

}  // namespace pebbbblers
