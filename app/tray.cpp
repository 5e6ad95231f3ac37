#include "app/tray.hpp"

#include "core/log.hpp"

namespace pebbbblers {

WindowSpec settings_window_spec() {
  WindowSpec spec;
  spec.label = "settings";
  spec.route = "/settings";
  spec.title = "Pebbbblers";
  spec.default_size = LogicalSize{1120, 780};
  spec.min_size = LogicalSize{820, 560};
  return spec;
}

namespace {

void open_settings(TrayContext& ctx) {
  if (!ctx.shell.has_window("settings")) {
    if (auto made = ctx.shell.create_window(settings_window_spec()); !made) {
      log_line("cannot open settings: " + made.error());
      return;
    }
  }
  // Each of these may fail on its own; none of them matters enough to report.
  (void)ctx.shell.show_window("settings");
  (void)ctx.shell.focus_window("settings");
}

void hide_or_show(TrayContext& ctx) {
  bool hide = ctx.marks.checked(kTrayHide).value_or(false);
  std::optional<std::string> first_failure;
  for (const std::string& label : ctx.overlay_labels()) {
    if (!ctx.shell.has_window(label)) continue;
    Result<void> done = hide ? ctx.shell.hide_window(label) : ctx.shell.show_window(label);
    if (!done && !first_failure) first_failure = done.error();
  }
  if (!first_failure) {
    ctx.hidden.store(hide, std::memory_order_relaxed);
    return;
  }
  log_line(std::string("cannot ") + (hide ? "hide" : "show") + " the pebblers: " + *first_failure);
  (void)ctx.marks.set_checked(kTrayHide, !hide);
}

void switch_launch_at_login(TrayContext& ctx) {
  bool wanted = ctx.marks.checked(kTrayLaunch).value_or(false);
  Result<void> done = wanted ? ctx.autostart.enable() : ctx.autostart.disable();
  if (done) return;
  log_line("cannot change launch at login: " + done.error());
  (void)ctx.marks.set_checked(kTrayLaunch, !wanted);
}

}  // namespace

void on_tray_menu_event(TrayContext& ctx, std::string_view id) {
  if (id == kTraySettings) open_settings(ctx);
  else if (id == kTrayHide) hide_or_show(ctx);
  else if (id == kTrayLaunch) switch_launch_at_login(ctx);
}

}  // namespace pebbbblers
