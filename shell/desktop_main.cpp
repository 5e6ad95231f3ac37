// The desktop library's entry, looked up by the executable in app mode.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "app/app_config.hpp"
#include "app/desktop_app.hpp"
#include "core/log.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/web_renderer.hpp"
#include "shell/tray.hpp"

namespace pebbbblers {
extern const PageSet pebbbblers_pages;
}

extern "C" __attribute__((visibility("default"))) int pebbbblers_desktop_run(int argc, char** argv) {
  using namespace pebbbblers;
  choose_gdk_backend();
  choose_web_renderer();
  if (!gtk_init_check(&argc, &argv)) {
    log_line("cannot start the desktop app: cannot open the display");
    return 1;
  }
  GtkShell shell(make_app_config(), pebbbblers_pages, GtkShellOptions{
#ifndef NDEBUG
                                                           .developer_extras = true,
#endif
                                                       });
  // Everything the app keeps lives until the process ends: worker threads
  // hold shares of it and are never joined.
  auto* app = new DesktopApp(shell);
  Result<void> set_up = app->setup([](TrayRequest request) -> Result<std::unique_ptr<TrayMarks>> {
    auto tray = shell::Tray::build(request.launch_checked, {std::move(request.on_item), std::move(request.on_quit)});
    if (!tray) return make_error(tray.error());
    return std::unique_ptr<TrayMarks>(std::move(*tray));
  });
  if (!set_up) {
    std::fprintf(stderr, "Failed to setup app: %s\n", set_up.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  gtk_main();
  // Quit from the tray: no static destructors while workers still run.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
