// The desktop library's entry, looked up by the executable in app mode.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "app/app_config.hpp"
#include "core/log.hpp"
#include "shell/gtk_shell.hpp"

namespace pebbbblers {
extern const PageSet pebbbblers_pages;
}

extern "C" __attribute__((visibility("default"))) int pebbbblers_desktop_run(int argc, char** argv) {
  using namespace pebbbblers;
  choose_gdk_backend();
  if (!gtk_init_check(&argc, &argv)) {
    log_line("cannot start the desktop app: cannot open the display");
    return 1;
  }
  Result<AppConfig> config = build_app_config();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  GtkShell shell(std::move(*config), pebbbblers_pages, GtkShellOptions{
#ifndef NDEBUG
                                                           .developer_extras = true,
#endif
                                                       });
  gtk_main();
  std::fflush(stdout);
  std::_Exit(0);
}
