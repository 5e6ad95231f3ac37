#include "shell/x_errors.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "core/log.hpp"

namespace pebbbblers {
namespace {

XErrorHandler gdk_error_handler = nullptr;

bool is_own_resource(Display* dpy, XID id) {
  // Xlib's resource id base and mask of this connection (its public view of
  // the display names them private3 and private4).
  const auto* d = reinterpret_cast<_XPrivDisplay>(dpy);
  return id != 0 && (id & ~d->private4) == d->private3;
}

int on_x_error(Display* dpy, XErrorEvent* e) {
  if (!is_own_resource(dpy, e->resourceid)) return gdk_error_handler != nullptr ? gdk_error_handler(dpy, e) : 0;
  char text[128] = "";
  XGetErrorText(dpy, e->error_code, text, sizeof text);
  char where[96];
  std::snprintf(where, sizeof where, " (resource 0x%lx, request %d.%d)", e->resourceid, e->request_code, e->minor_code);
  log_line(std::string("X error on one of the app's own windows: ") + text + where + "; carrying on");
  return 0;
}

}  // namespace

void trap_x_errors_on_own_windows() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    gdk_error_handler = XSetErrorHandler(on_x_error);
  });
}

}  // namespace pebbbblers
