#pragma once
// The tray icon and its menu, through libayatana-appindicator3 (loaded at run
// time, so a desktop without it fails here and nowhere else).
#include <functional>
#include <memory>
#include <string_view>

#include "app/tray.hpp"
#include "core/result.hpp"

namespace pebbbblers::shell {

struct TrayHandlers {
  // "settings", "hide-pebblers" or "launch-at-login", after the menu toggled
  // the item's mark.
  std::function<void(std::string_view id)> on_item;
  std::function<void()> on_quit;
};

class Tray : public TrayMarks {
 public:
  ~Tray() override = default;
  // Main thread only. `launch_checked` is item 3's first mark.
  static Result<std::unique_ptr<Tray>> build(bool launch_checked, TrayHandlers handlers);
};

// The app's window icon (also the tray's), as PNG bytes.
std::string app_icon_png();

}  // namespace pebbbblers::shell
