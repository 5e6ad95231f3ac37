#pragma once
// The start of a test or benchmark process that draws: a home of its own,
// then GTK as the app starts it.
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shell/gtk_shell.hpp"
#include "shell/web_renderer.hpp"

namespace pebbbblers::desktop_testing {

// Where the XDG folders lie in the home.
struct HomeFolders {
  std::string config = "/config";
  std::string cache = "/cache";
  std::string data = "/data";
};

// HOME, the XDG folders (made here) and XDG_RUNTIME_DIR in `home`; no
// accessibility or session bus; GTK on X11 at `scale`. Before GTK starts.
inline void use_private_home(const std::string& home, int scale = 1, const HomeFolders& folders = {}) {
  for (const std::string* sub : {&folders.config, &folders.cache, &folders.data}) {
    const std::filesystem::path dir = home + *sub;
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + folders.config).c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + folders.cache).c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + folders.data).c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  // With no session bus GLib starts one of its own for the display, which
  // outlives the test's X server; the tray falls back to XEmbed without it.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::unsetenv("GDK_BACKEND");
  ::unsetenv("WAYLAND_DISPLAY");
  if (scale > 1) {
    ::setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
  } else {
    ::unsetenv("GDK_SCALE");
  }
  // WebKit's sandbox cannot start as root; only tests and benchmarks turn it off.
  if (::getuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
}

// GTK on the display, with the backend and the web renderer the app picks,
// so what is drawn is drawn with what users get.
inline bool start_gtk(int* argc = nullptr, char*** argv = nullptr) {
  choose_gdk_backend();
  choose_web_renderer();
  return gtk_init_check(argc, argv);
}

}  // namespace pebbbblers::desktop_testing
