/*
 * Reads GDK's monitors into a list and reads them again whenever the display, the screen, a
 * monitor or the root window's work area changes. The GDK signals and the X11 event filter all end
 * in refresh, which questions GDK before it takes the mutex, so current never waits for GDK on
 * another thread. The handlers and the filter carry a bare pointer to the watch, so the destructor
 * has to take them off.
 */
#include "shell/monitors.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

#include "shell/window_geometry.hpp"

namespace pebbbblers {

namespace {

Result<std::vector<MonitorInfo>> read_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return make_error("there is no display");
  std::vector<MonitorInfo> out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* mon = gdk_display_get_monitor(display, i);
    if (mon == nullptr) continue;
    MonitorInfo info;
    if (const char* model = gdk_monitor_get_model(mon)) info.name = model;
    // GDK gives both rectangles in application pixels, so each goes through physical_rect with
    // this monitor's scale, held at 1 or more.
    int scale = std::max(1, gdk_monitor_get_scale_factor(mon));
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(mon, &geometry);
    gdk_monitor_get_workarea(mon, &work);
    info.geometry = physical_rect(geometry, scale);
    info.work_area = physical_rect(work, scale);
    info.scale = scale;
    // When GDK names no primary monitor the pointer is null, and no entry is marked primary.
    info.primary = mon == primary;
    out.push_back(std::move(info));
  }
  return out;
}

void on_monitor_changed(gpointer data) { (void)static_cast<MonitorWatch*>(data)->refresh(); }

// X11 window managers publish the work areas on the root window; GDK reads
// them on demand and tells nobody when they change.
GdkFilterReturn on_root_property(GdkXEvent* native, GdkEvent*, gpointer data) {
  const XEvent* e = static_cast<const XEvent*>(native);
  if (e->type == PropertyNotify) {
    GdkDisplay* display = gdk_x11_lookup_xdisplay(e->xany.display);
    // Atom numbers belong to one X server, so the name is looked up on the display the event came
    // from.
    if (display != nullptr && e->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA")) {
      on_monitor_changed(data);
    }
  }
  // The filter only listens; GDK must still get the event for its own handling.
  return GDK_FILTER_CONTINUE;
}

}  // namespace

// A monitor added or removed changes which monitors are followed.
void MonitorWatch::on_display_changed(void* data) {
  auto* watch = static_cast<MonitorWatch*>(data);
  watch->watch_each_monitor();
  (void)watch->refresh();
}

MonitorWatch::MonitorWatch() {
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr) {
    g_signal_connect_swapped(display, "monitor-added", G_CALLBACK(on_display_changed), this);
    g_signal_connect_swapped(display, "monitor-removed", G_CALLBACK(on_display_changed), this);
    if (GdkScreen* screen = gdk_display_get_default_screen(display)) {
      g_signal_connect_swapped(screen, "monitors-changed", G_CALLBACK(on_display_changed), this);
      g_signal_connect_swapped(screen, "size-changed", G_CALLBACK(on_display_changed), this);
      GdkWindow* root = gdk_screen_get_root_window(screen);
      if (root != nullptr && GDK_IS_X11_WINDOW(root)) {
        // The mask is added to what GDK already selects on the root window; replacing it would cut
        // off events GDK relies on.
        gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, on_root_property, this);
        // Set only once the filter is in place, so the destructor removes it only if it was added.
        root_ = root;
      }
    }
  }
  watch_each_monitor();
  (void)refresh();
}

MonitorWatch::~MonitorWatch() {
  forget_each_monitor();
  if (root_ != nullptr) gdk_window_remove_filter(root_, on_root_property, this);
  if (GdkDisplay* display = gdk_display_get_default()) {
    g_signal_handlers_disconnect_by_data(display, this);
    if (GdkScreen* screen = gdk_display_get_default_screen(display)) g_signal_handlers_disconnect_by_data(screen, this);
  }
}

Result<std::vector<MonitorInfo>> MonitorWatch::current() const {
  std::lock_guard<std::mutex> g(m_);
  return list_;
}

Result<std::vector<MonitorInfo>> MonitorWatch::refresh() {
  Result<std::vector<MonitorInfo>> now = read_monitors();
  std::lock_guard<std::mutex> g(m_);
  // A failed read replaces the list too: current then gives the error, not monitors that may be
  // gone.
  list_ = now;
  return now;
}

void MonitorWatch::watch_each_monitor() {
  // A monitor that stayed connected would otherwise gain a second handler at every display change
  // and refresh twice for each notice.
  forget_each_monitor();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* mon = gdk_display_get_monitor(display, i);
    if (mon == nullptr) continue;
    // Geometry, scale, work area and the rest of a monitor's properties.
    g_signal_connect_swapped(mon, "notify", G_CALLBACK(on_monitor_changed), this);
    // The reference keeps the object valid until forget_each_monitor disconnects from it, even if
    // the monitor has been unplugged by then.
    watched_.push_back(GDK_MONITOR(g_object_ref(mon)));
  }
}

void MonitorWatch::forget_each_monitor() {
  for (GdkMonitor* mon : watched_) {
    g_signal_handlers_disconnect_by_data(mon, this);
    g_object_unref(mon);
  }
  watched_.clear();
}

}  // namespace pebbbblers
