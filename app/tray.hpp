#pragma once
// What the tray's menu items do. The menu itself is drawn by the desktop
// library; this side only reads and sets its check marks.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/autostart.hpp"
#include "app/shell.hpp"

namespace pebbbblers {

inline constexpr std::string_view kTraySettings = "settings";
inline constexpr std::string_view kTrayHide = "hide-pebblers";
inline constexpr std::string_view kTrayLaunch = "launch-at-login";

// The check marks of items "hide-pebblers" and "launch-at-login". Setting a
// mark from here must not run the item's handler again.
class TrayMarks {
 public:
  virtual ~TrayMarks() = default;
  // None when the mark cannot be read.
  virtual std::optional<bool> checked(std::string_view id) = 0;
  virtual Result<void> set_checked(std::string_view id, bool on) = 0;
};

struct TrayContext {
  Shell& shell;
  TrayMarks& marks;
  const Autostart& autostart;
  std::atomic<bool>& hidden;
  // The open overlay windows' labels, in ascending screen-key order.
  std::function<std::vector<std::string>()> overlay_labels;
};

// The settings window as the tray opens it.
WindowSpec settings_window_spec();

// Runs the item `id` (exact text); any other id does nothing. The marks have
// already been toggled by the menu for this click.
void on_tray_menu_event(TrayContext& ctx, std::string_view id);

}  // namespace pebbbblers
