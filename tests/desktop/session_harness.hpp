#pragma once
// A whole desktop session for one test process, as a user has it: an X
// server, a window manager, a compositor, a system tray, a wallpaper, a fresh
// home folder, the real app started as `make run` starts it, and the real
// Claude Code run against a scripted model API on loopback. Screenshots are
// read back as pixels; the pointer is driven with xdotool.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/desktop/xvfb.hpp"
#include "tests/missing_dependency.hpp"

namespace pebbbblers::desktop_testing {

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `done` until it holds or the limit passes.
inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A child process in its own process group, with its output in a file. It
// dies with the test (the parent-death signal), so a failed test leaves no
// server or agent behind. Start children from the test's main thread: the
// parent-death signal follows the thread that forked.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
        const std::string& cwd = "", int stdout_fd = -1, int stdin_fd = -1) {
    start(argv, env, log, cwd, stdout_fd, stdin_fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
             const std::string& cwd = "", int stdout_fd = -1, int stdin_fd = -1) {
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : vars) e.push_back(s.data());
    e.push_back(nullptr);
    log_ = log;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      ::setpgid(0, 0);
      int in = ::open("/dev/null", O_RDONLY);
      int out = log.empty() ? ::open("/dev/null", O_WRONLY) : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(stdin_fd >= 0 ? stdin_fd : in, 0);
      ::dup2(stdout_fd >= 0 ? stdout_fd : out, 1);
      ::dup2(out, 2);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(a[0], a.data(), e.data());
      ::_exit(127);
    }
    return pid_ > 0;
  }
  // The whole group, so the children it started go too.
  void stop(int sig = SIGKILL) {
    if (pid_ <= 0) return;
    ::kill(-pid_, sig);
    ::kill(pid_, sig);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  // Only this process, the way a crash ends it.
  void kill_alone() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  bool running() {
    if (pid_ <= 0) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  // The exit status once it has ended within the limit; none otherwise.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    poll_until([&] { return !running(); }, limit);
    if (running()) return std::nullopt;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  pid_t pid() const { return pid_; }
  std::string log() const { return read_text_file(log_); }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  std::string log_;
};

// One run of `pebbbblers` with no arguments, as `make run` starts it, in the
// given home folder; its output goes to a file.
class AppProcess {
 public:
  AppProcess(const std::string& home, const std::string& log, std::vector<std::string> extra_env = {})
      : log_(log) {
    std::vector<std::string> env = {"HOME=" + home,
                                    "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_CACHE_HOME=" + home + "/.cache",
                                    "XDG_DATA_HOME=" + home + "/.local/share",
                                    "XDG_RUNTIME_DIR=" + home,
                                    std::string("DISPLAY=") + ::getenv("DISPLAY"),
                                    "USER=tester",
                                    "PATH=/usr/bin:/bin",
                                    "NO_AT_BRIDGE=1",
                                    // No bus of its own started for the display, to outlive the test.
                                    "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    if (::getuid() == 0) env.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    child_.start({PEBBBBLERS_EXE}, env, log);
  }
  // As a crash would: the web processes find their way out by themselves.
  void kill() { child_.kill_alone(); }
  bool running() { return child_.running(); }
  // Its exit status once it has ended within the limit; none otherwise.
  std::optional<int> wait(std::chrono::milliseconds limit) { return child_.wait(limit); }
  pid_t pid() const { return child_.pid(); }
  std::string log() const { return read_text_file(log_); }
  bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return poll_until([&] { return log().find(text) != std::string::npos; }, limit);
  }

 private:
  std::string log_;
  Child child_;
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool near(const Rgb& o, int tolerance = 12) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
  }
};

inline Rgb rgb_of(unsigned hex) { return Rgb{int((hex >> 16) & 0xff), int((hex >> 8) & 0xff), int(hex & 0xff)}; }

// A screenshot's pixels.
class Image {
 public:
  static std::optional<Image> load(const std::string& png) {
    GError* error = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!pb) {
      g_clear_error(&error);
      return std::nullopt;
    }
    Image img;
    img.w_ = gdk_pixbuf_get_width(pb);
    img.h_ = gdk_pixbuf_get_height(pb);
    const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    img.px_.resize(size_t(img.w_) * img.h_);
    for (int y = 0; y < img.h_; ++y)
      for (int x = 0; x < img.w_; ++x) {
        const guchar* p = px + y * stride + x * channels;
        img.px_[size_t(y) * img.w_ + x] = Rgb{p[0], p[1], p[2]};
      }
    g_object_unref(pb);
    return img;
  }
  int width() const { return w_; }
  int height() const { return h_; }
  Rgb at(int x, int y) const { return px_[size_t(y) * w_ + x]; }
  Rect bounds() const { return Rect{0, 0, w_, h_}; }

  // How many pixels of `area` satisfy `want`.
  int count(const Rect& area, const std::function<bool(Rgb)>& want) const {
    int n = 0;
    for (int y = std::max(0, area.y); y < std::min(h_, area.y + area.h); ++y)
      for (int x = std::max(0, area.x); x < std::min(w_, area.x + area.w); ++x) n += want(at(x, y)) ? 1 : 0;
    return n;
  }
  // The bounding box of the pixels of `area` that satisfy `want`; none when
  // there are none.
  std::optional<Rect> box(const Rect& area, const std::function<bool(Rgb)>& want) const {
    int x0 = w_, y0 = h_, x1 = -1, y1 = -1;
    for (int y = std::max(0, area.y); y < std::min(h_, area.y + area.h); ++y)
      for (int x = std::max(0, area.x); x < std::min(w_, area.x + area.w); ++x)
        if (want(at(x, y))) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if (x1 < 0) return std::nullopt;
    return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
  // Solid runs: rectangles at least `min_w` by `min_h` filled with pixels
  // that satisfy `want`, top to bottom (a button's face, a panel).
  std::vector<Rect> solid_boxes(const Rect& area, const std::function<bool(Rgb)>& want, int min_w, int min_h) const {
    std::vector<Rect> found;
    auto inside_found = [&](int x, int y) {
      for (const Rect& r : found)
        if (r.contains(x, y)) return true;
      return false;
    };
    for (int y = std::max(0, area.y); y < std::min(h_, area.y + area.h); ++y)
      for (int x = std::max(0, area.x); x < std::min(w_, area.x + area.w); ++x) {
        if (!want(at(x, y)) || inside_found(x, y)) continue;
        int x1 = x;
        while (x1 + 1 < w_ && want(at(x1 + 1, y))) ++x1;
        if (x1 - x + 1 < min_w) {
          x = x1;
          continue;
        }
        // Down while both ends of the run stay filled (text inside a
        // button never reaches its edges).
        int y1 = y;
        while (y1 + 1 < h_ && want(at(x, y1 + 1)) && want(at(x1, y1 + 1))) ++y1;
        if (y1 - y + 1 >= min_h) found.push_back(Rect{x, y, x1 - x + 1, y1 - y + 1});
        x = x1;
      }
    return found;
  }
  // Solid shapes: the bounds of each connected patch of pixels that satisfy
  // `want`, at least `min_w` by `min_h` and mostly filled (a button's face
  // with its label inside, a panel), top to bottom. Unlike runs, a shape
  // with rounded corners or antialiased edges comes out whole.
  std::vector<Rect> shapes(const Rect& area, const std::function<bool(Rgb)>& want, int min_w, int min_h) const {
    const int x0 = std::max(0, area.x), y0 = std::max(0, area.y);
    const int x1 = std::min(w_, area.x + area.w), y1 = std::min(h_, area.y + area.h);
    if (x1 <= x0 || y1 <= y0) return {};
    const int aw = x1 - x0, ah = y1 - y0;
    std::vector<char> seen(size_t(aw) * ah, 0);
    std::vector<Rect> found;
    std::vector<std::pair<int, int>> stack;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        if (seen[size_t(y - y0) * aw + (x - x0)] || !want(at(x, y))) continue;
        int lx = x, ly = y, hx = x, hy = y;
        long filled = 0;
        stack.assign(1, {x, y});
        seen[size_t(y - y0) * aw + (x - x0)] = 1;
        while (!stack.empty()) {
          auto [cx, cy] = stack.back();
          stack.pop_back();
          ++filled;
          lx = std::min(lx, cx), hx = std::max(hx, cx), ly = std::min(ly, cy), hy = std::max(hy, cy);
          const int nx[] = {cx + 1, cx - 1, cx, cx}, ny[] = {cy, cy, cy + 1, cy - 1};
          for (int k = 0; k < 4; ++k) {
            if (nx[k] < x0 || nx[k] >= x1 || ny[k] < y0 || ny[k] >= y1) continue;
            char& s = seen[size_t(ny[k] - y0) * aw + (nx[k] - x0)];
            if (s || !want(at(nx[k], ny[k]))) continue;
            s = 1;
            stack.push_back({nx[k], ny[k]});
          }
        }
        const Rect r{lx, ly, hx - lx + 1, hy - ly + 1};
        if (r.w >= min_w && r.h >= min_h && filled * 10 >= long(r.w) * r.h * 6) found.push_back(r);
      }
    std::sort(found.begin(), found.end(), [](const Rect& a, const Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return found;
  }

 private:
  int w_ = 0, h_ = 0;
  std::vector<Rgb> px_;
};

// An X window as xwininfo and xprop see it.
struct XWindow {
  std::string id;
  Rect rect;  // on the screen
  bool viewable = false;
  std::string props() const { return run_command("xprop -id " + id); }
};

inline std::optional<XWindow> x_window(const std::string& id) {
  const std::string info = run_command("xwininfo -id " + id);
  auto field = [&](const std::string& name) {
    const size_t at = info.find(name);
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + name.size());
  };
  if (info.find("Absolute upper-left X:") == std::string::npos) return std::nullopt;
  XWindow w;
  w.id = id;
  w.rect = Rect{field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
  w.viewable = info.find("IsViewable") != std::string::npos;
  return w;
}

// Windows found by `xdotool search` with the given arguments, as decimal ids.
inline std::vector<std::string> x_search(const std::string& args) {
  std::vector<std::string> out;
  std::istringstream ids(run_command("xdotool search " + args));
  for (std::string id; std::getline(ids, id);) {
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) out.push_back(id);
  }
  return out;
}

struct SessionOptions {
  std::string screen = "1280x800x24";
  bool window_manager = true;
  bool compositor = true;
  bool tray = true;
  unsigned wallpaper = 0x2f6f9f;
  // An X server the test started itself (":N"), instead of an Xvfb.
  std::string display;
};

// The session. Everything it starts ends with it.
class DesktopSession {
 public:
  explicit DesktopSession(SessionOptions options = {}) : options_(std::move(options)) {}
  ~DesktopSession() {
    app_.reset();
    for (auto& c : helpers_) c->stop(SIGTERM);
    helpers_.clear();
    if (!home_.empty() && ::getenv("PEBBBBLERS_KEEP_HOME") == nullptr) {
      std::error_code ec;
      std::filesystem::remove_all(home_, ec);
    }
  }

  // Why the session could not start; empty once it runs.
  std::string start() {
    char tmpl[] = "/tmp/pebbbblers-session-XXXXXX";
    if (char* dir = ::mkdtemp(tmpl)) home_ = dir;
    if (home_.empty()) return "no temporary folder";
    std::filesystem::create_directories(artifacts());
    if (!options_.display.empty()) {
      ::setenv("DISPLAY", options_.display.c_str(), 1);
    } else if (!xvfb_.start(options_.screen)) {
      return "Xvfb did not start";
    }
    const std::vector<std::string> env = helper_env();
    // The wallpaper first: a compositor reads it when it starts.
    int status = -1;
    run_command(std::string(SESSION_BACKDROP_EXE) + " " + hex(options_.wallpaper), &status);
    if (status != 0) return "the wallpaper could not be set";
    if (options_.window_manager) {
      spawn({"/usr/bin/openbox", "--sm-disable"}, env, "openbox");
      if (!poll_until([] { return run_command("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
        return "openbox did not start";
    }
    if (options_.compositor) {
      spawn({"/usr/bin/xcompmgr", "-n"}, env, "xcompmgr");
      // Its window comes with the selection that tells clients they may be transparent.
      if (!poll_until([] { return run_command("xwininfo -root -children").find("\"xcompmgr\"") != std::string::npos; }))
        return "xcompmgr did not start";
    }
    if (options_.tray) {
      const auto shown = [] { return !x_search("--onlyvisible --class trayer").empty(); };
      // On a busy machine trayer can give up while the session is still
      // settling; a second one is started once before the session fails.
      for (int attempt = 0; attempt < 2; ++attempt) {
        spawn({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
               "--SetDockType", "true", "--SetPartialStrut", "false", "--transparent", "false"},
              env, "trayer");
        Child& tray = *helpers_.back();
        if (poll_until([&] { return shown() || !tray.running(); }) && shown()) return "";
        if (tray.running()) break;
      }
      return "trayer did not start: " + helpers_.back()->log();
    }
    return "";
  }

  const std::string& home() const { return home_; }
  const std::string& display() const { return options_.display.empty() ? xvfb_.display() : options_.display; }
  static std::string artifacts() { return PEBBBBLERS_ARTIFACTS_DIR; }

  // The app, started (again) as a user starts it.
  AppProcess& start_app(const std::string& log_name = "app.log") {
    app_.reset();
    app_ = std::make_unique<AppProcess>(home_, home_ + "/" + log_name);
    return *app_;
  }
  AppProcess* app() { return app_.get(); }

  // The whole screen, saved as build/artifacts/NAME.png and read back.
  std::optional<Image> screenshot(const std::string& name) {
    const std::string file = artifacts() + "/" + name + ".png";
    run_command("import -window root '" + file + "'");
    return Image::load(file);
  }
  // A screenshot taken again until `want` holds for it, saved under `name`.
  std::optional<Image> screenshot_until(const std::string& name, const std::function<bool(const Image&)>& want,
                                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::optional<Image> shot;
    poll_until(
        [&] {
          shot = screenshot(name);
          return shot && want(*shot);
        },
        limit);
    return shot;
  }

  static void move_pointer(int x, int y) { run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)); }
  static void click(int x, int y, int button = 1) {
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.15 click " +
                std::to_string(button));
  }

  // The app's tray icon, embedded in the tray: the window titled as the app
  // that carries the embedding's info.
  std::optional<XWindow> tray_icon() {
    for (const std::string& id : x_search("--onlyvisible --name '^Pebbbblers$'")) {
      auto w = x_window(id);
      if (w && w->viewable && w->props().find("_XEMBED_INFO(") != std::string::npos) return w;
    }
    return std::nullopt;
  }
  // The open popup menu (the tray's), if any.
  std::optional<XWindow> popup_menu() {
    for (const std::string& id : x_search("--onlyvisible --class pebbbblers")) {
      auto w = x_window(id);
      if (w && w->viewable && w->props().find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos) return w;
    }
    return std::nullopt;
  }
  // Top-level windows of the app with this title, decorated by the window
  // manager or not.
  static std::vector<XWindow> app_windows(const std::string& title_regex) {
    std::vector<XWindow> out;
    for (const std::string& id : x_search("--onlyvisible --name '" + title_regex + "'")) {
      auto w = x_window(id);
      if (w && w->viewable && w->props().find("_XEMBED_INFO(") == std::string::npos) out.push_back(*w);
    }
    return out;
  }

  // The settings window: the app's tall window that is not an overlay.
  static std::optional<XWindow> settings_window() {
    for (const XWindow& w : app_windows("^Pebbbblers")) {
      if (w.rect.h > 300 && w.props().find("_NET_WM_STATE_ABOVE") == std::string::npos) return w;
    }
    return std::nullopt;
  }
  // Opens it the way a user does: the tray icon, then its menu's first item,
  // "Settings…".
  std::optional<XWindow> open_settings_from_tray() {
    using namespace std::chrono_literals;
    std::optional<XWindow> icon;
    if (!poll_until([&] { return (icon = tray_icon()).has_value(); })) return std::nullopt;
    std::optional<XWindow> menu;
    poll_until(
        [&] {
          if ((menu = popup_menu())) return true;
          click(icon->rect.cx(), icon->rect.cy());
          return poll_until([&] { return (menu = popup_menu()).has_value(); }, 3s);
        },
        20s);
    if (!menu) return std::nullopt;
    click(menu->rect.x + 40, menu->rect.y + 16);
    std::optional<XWindow> settings;
    poll_until([&] { return (settings = settings_window()).has_value(); }, 60s);
    return settings;
  }

  // The real Claude Code from the test setup, linked where the app looks for
  // it; none, with the reason in `why`, when it could not be installed.
  std::optional<std::string> claude_cli(std::string* why = nullptr) {
    std::string reason;
    const std::optional<std::string> installed =
        testing_support::installed_agent_cli(PEBBBBLERS_AGENTS_DIR, "claude", reason);
    if (!installed) {
      if (why) *why = reason;
      return std::nullopt;
    }
    const std::string& path = *installed;
    const std::string link = home_ + "/.local/bin/claude";
    if (!std::filesystem::exists(link)) {
      std::filesystem::create_directories(home_ + "/.local/bin");
      std::filesystem::create_symlink(path, link);
    }
    return link;
  }

 private:
  static std::string hex(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06x", v & 0xffffff);
    return buf;
  }
  std::vector<std::string> helper_env() const {
    return {"HOME=" + home_, "DISPLAY=" + display(), "PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=" + home_ + "/.config",
            "XDG_RUNTIME_DIR=" + home_, "NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  }
  void spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& name) {
    helpers_.push_back(std::make_unique<Child>(argv, env, home_ + "/" + name + ".log"));
  }

  SessionOptions options_;
  Xvfb xvfb_;
  std::string home_;
  std::vector<std::unique_ptr<Child>> helpers_;
  std::unique_ptr<AppProcess> app_;
};

// The scripted model API of tests/agents/scripted_api.py, playing `script`
// ({"steps": [{"tool", "input"}...], "text"}) and logging each request.
class ScriptedApi {
 public:
  ScriptedApi(const std::string& wire, const nlohmann::ordered_json& script, const std::string& folder) {
    const std::string script_file = folder + "/api-script.json";
    log_ = folder + "/api-requests.jsonl";
    std::ofstream(script_file) << script.dump();
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string program = std::string(PEBBBBLERS_SOURCE_DIR) + "/tests/agents/scripted_api.py";
    child_.start({"/usr/bin/env", "python3", program, wire, "--script", script_file, log_}, {"PATH=/usr/local/bin:/usr/bin:/bin"},
                 folder + "/api.log", "", out[1]);
    ::close(out[1]);
    std::string port;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port.push_back(c);
    ::close(out[0]);
    if (!port.empty()) url_ = "http://127.0.0.1:" + port;
  }
  bool ok() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  // The requests so far, one JSON value each.
  std::vector<nlohmann::ordered_json> requests() const {
    std::vector<nlohmann::ordered_json> out;
    std::istringstream in(read_text_file(log_));
    for (std::string line; std::getline(in, line);) {
      auto v = nlohmann::ordered_json::parse(line, nullptr, false);
      if (!v.is_discarded()) out.push_back(std::move(v));
    }
    return out;
  }
  // The tool results the agent has sent back, once each, in order.
  std::vector<nlohmann::ordered_json> tool_results() const {
    std::vector<nlohmann::ordered_json> out;
    std::vector<std::string> ids;
    for (const auto& r : requests())
      for (const auto& b : r.value("results", nlohmann::ordered_json::array())) {
        const std::string id = b.is_object() ? b.value("tool_use_id", "") : "";
        if (!id.empty() && std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
        ids.push_back(id);
        out.push_back(b);
      }
    return out;
  }

 private:
  std::string url_, log_;
  Child child_;
};

// The text of a Messages API tool result, whether a string or blocks.
inline std::string tool_result_text(const nlohmann::ordered_json& block) {
  const auto& c = block.contains("content") ? block["content"] : nlohmann::ordered_json();
  if (c.is_string()) return c.get<std::string>();
  std::string out;
  if (c.is_array())
    for (const auto& part : c)
      if (part.is_object() && part.value("type", "") == "text") out += part.value("text", "");
  return out;
}

// One `claude -p PROMPT` in `work`, offline against `api`, with the home
// folder's Claude Code setup.
class ClaudeTurn {
 public:
  ClaudeTurn(const std::string& claude, const std::string& home, const std::string& work, const ScriptedApi& api,
             const std::string& prompt, std::vector<std::string> extra_args = {}, std::vector<std::string> extra_env = {}) {
    std::filesystem::create_directories(work);
    std::vector<std::string> argv = {claude, "-p", prompt};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home, "TERM=dumb", "NO_COLOR=1",
                                    "ANTHROPIC_BASE_URL=" + api.url(), "ANTHROPIC_API_KEY=sk-test",
                                    "DISABLE_AUTOUPDATER=1", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    child_.start(argv, env, home + "/claude-" + std::to_string(++count()) + ".log", work);
  }
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(90)) { return child_.wait(limit); }
  bool running() { return child_.running(); }
  pid_t pid() const { return child_.pid(); }
  std::string output() const { return child_.log(); }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  Child child_;
};

// A real Claude Code in `work`, offline against `api`, with the home
// folder's Claude Code setup.
class ClaudeRun {
 public:
  enum class Mode {
    Print,     // `-p PROMPT`: one turn, then it ends
    Stream,    // `-p` reading prompts from `say` until `end_input`, as a session left open
    Terminal,  // the interactive program in a terminal of its own, started with PROMPT
  };
  ClaudeRun(const std::string& claude, const std::string& home, const std::string& work, const ScriptedApi& api,
            Mode mode, const std::string& prompt = "")
      : mode_(mode) {
    std::filesystem::create_directories(work);
    std::vector<std::string> argv;
    switch (mode) {
      case Mode::Print: argv = {claude, "-p", prompt}; break;
      case Mode::Stream:
        argv = {claude, "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose"};
        break;
      case Mode::Terminal:
        // script(1) gives it a terminal and passes what is typed on.
        argv = {"/usr/bin/script", "-qfec", quoted(claude) + " " + quoted(prompt), "/dev/null"};
        break;
    }
    const std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home, "USER=tester",
                                          mode == Mode::Terminal ? "TERM=xterm-256color" : "TERM=dumb",
                                          "COLUMNS=120", "LINES=40", "NO_COLOR=1",
                                          "ANTHROPIC_BASE_URL=" + api.url(), "ANTHROPIC_API_KEY=" + std::string(kApiKey),
                                          "DISABLE_AUTOUPDATER=1", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1"};
    int in[2] = {-1, -1};
    if (mode != Mode::Print && ::pipe2(in, O_CLOEXEC) != 0) in[0] = in[1] = -1;
    ::signal(SIGPIPE, SIG_IGN);
    child_.start(argv, env, home + "/claude-" + std::to_string(++count()) + ".log", work, -1, in[0]);
    if (in[0] >= 0) ::close(in[0]);
    input_ = in[1];
  }
  ~ClaudeRun() { end_input(); }

  static constexpr const char* kApiKey = "sk-ant-scripted-test-key-0123456789";

  // What a terminal session needs to start straight away in `work`: the
  // first-run questions answered, the folder trusted, the key accepted.
  static void seed_terminal_config(const std::string& home, const std::string& work) {
    const std::string key = kApiKey;
    nlohmann::ordered_json config = {
        {"hasCompletedOnboarding", true},
        {"theme", "dark"},
        {"projects", {{work, {{"hasTrustDialogAccepted", true}, {"hasCompletedProjectOnboarding", true}}}}},
        {"customApiKeyResponses", {{"approved", {key.substr(key.size() - 20)}}, {"rejected", nlohmann::ordered_json::array()}}}};
    std::ofstream(home + "/.claude.json") << config.dump(2);
  }

  // One prompt, as the user typing it.
  bool say(const std::string& prompt) {
    if (input_ < 0) return false;
    const std::string line =
        nlohmann::ordered_json({{"type", "user"}, {"message", {{"role", "user"}, {"content", prompt}}}}).dump() + "\n";
    return write_all(line);
  }
  // Ends the session as its user would: the input closes, or in a terminal
  // the exit command is typed.
  void end_input() {
    if (input_ < 0) return;
    if (mode_ == Mode::Terminal) {
      write_all("/exit");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      write_all("\r");
      return;
    }
    ::close(input_);
    input_ = -1;
  }
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    auto status = child_.wait(limit);
    if (status && input_ >= 0) {
      ::close(input_);
      input_ = -1;
    }
    return status;
  }
  bool running() { return child_.running(); }
  pid_t pid() const { return child_.pid(); }
  std::string output() const { return child_.log(); }

 private:
  static std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  bool write_all(const std::string& text) {
    return input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  static int& count() {
    static int n = 0;
    return n;
  }
  Mode mode_;
  Child child_;
  int input_ = -1;
};

}  // namespace pebbbblers::desktop_testing
