#pragma once
// The display's monitors, kept by the shell so that any thread reads them
// without waiting for the main thread: a broadcast plans its screens on
// every hook event, and the main thread may be busy drawing or saving.
#include <mutex>
#include <vector>

#include "app/shell.hpp"

typedef struct _GdkMonitor GdkMonitor;
typedef struct _GdkWindow GdkWindow;

namespace pebbbblers {

class MonitorWatch {
 public:
  // Main thread, after gtk_init: reads the monitors and follows the
  // display's changes (monitors added or removed, their geometry, scale and
  // work area, the screen's size).
  MonitorWatch();
  // Main thread.
  ~MonitorWatch();
  MonitorWatch(const MonitorWatch&) = delete;
  MonitorWatch& operator=(const MonitorWatch&) = delete;

  // Any thread: the list as last read, copied under a mutex.
  Result<std::vector<MonitorInfo>> current() const;
  // Main thread: reads the display again and keeps what it read.
  Result<std::vector<MonitorInfo>> refresh();

 private:
  static void on_display_changed(void* data);
  void watch_each_monitor();
  void forget_each_monitor();

  mutable std::mutex m_;
  Result<std::vector<MonitorInfo>> list_ = std::vector<MonitorInfo>{};
  // Main thread only.
  std::vector<GdkMonitor*> watched_;
  GdkWindow* root_ = nullptr;
};

}  // namespace pebbbblers
