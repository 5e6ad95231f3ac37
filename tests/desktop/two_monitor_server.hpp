#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/desktop/session_harness.hpp"

namespace pebbbblers::desktop_testing {

// Two monitors that GTK reports as two: Xorg with its dummy video driver,
// whose RandR outputs DUMMY0 and DUMMY1 are set side by side. (Xvfb has a
// single RandR output, and GTK merges monitors that share an output, so
// `xrandr --setmonitor` there still gives GTK one monitor.)
class TwoMonitorServer {
 public:
  static constexpr int kWidth = 1280, kHeight = 720;

  ~TwoMonitorServer() { server_.stop(SIGTERM); }

  // Why the server could not start; empty once both monitors are up.
  std::string start(const std::string& folder) {
    const std::string xorg = "/usr/lib/xorg/Xorg";
    if (::access(xorg.c_str(), X_OK) != 0) return "Xorg is not installed (xserver-xorg-core)";
    if (!std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
      return "the dummy video driver is not installed (xserver-xorg-video-dummy)";
    std::filesystem::create_directories(folder + "/xorg.conf.d");
    std::ofstream(folder + "/xorg.conf")
        << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"AutoEnableDevices\" \"false\"\n"
           "  Option \"DontVTSwitch\" \"true\"\nEndSection\n"
           "Section \"Device\"\n  Identifier \"card\"\n  Driver \"dummy\"\n  VideoRam 65536\nEndSection\n"
           "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\nEndSection\n"
           "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"card\"\n  Monitor \"monitor\"\n  DefaultDepth 24\n"
           "  SubSection \"Display\"\n    Depth 24\n    Virtual "
        << 2 * kWidth << " " << kHeight << "\n  EndSubSection\nEndSection\n";
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    server_.start({xorg, "-displayfd", "1", "-config", folder + "/xorg.conf", "-configdir", folder + "/xorg.conf.d",
                   "-logfile", folder + "/xorg.log", "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"},
                  {"PATH=/usr/bin:/bin"}, folder + "/xorg.err", "", out[1]);
    ::close(out[1]);
    std::string number;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(out[0]);
    if (number.empty()) return "Xorg did not start: " + read_text_file(folder + "/xorg.err");
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    const std::string mode = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    run_command("xrandr --output DUMMY0 --mode " + mode + " --pos 0x0 --primary");
    run_command("xrandr --addmode DUMMY1 " + mode);
    run_command("xrandr --output DUMMY1 --mode " + mode + " --pos " + std::to_string(kWidth) + "x0");
    run_command("xrandr --fb " + std::to_string(2 * kWidth) + "x" + std::to_string(kHeight));
    const std::string monitors = run_command("xrandr --listmonitors");
    if (monitors.find("Monitors: 2") == std::string::npos) return "RandR does not list two monitors:\n" + monitors;
    return "";
  }
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

}  // namespace pebbbblers::desktop_testing
