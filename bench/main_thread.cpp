// What the main thread keeps doing while page commands hit a slow disk:
// frames drawn per second and the time from a hook event to its snapshot
// leaving for the overlay, with 32 sessions, while the settings page saves
// in a loop. Run by main_thread.sh with fsync slowed to 200 ms. Each
// figure is measured with the commands' bodies on the main thread (the
// reference) and on the command worker, in the same run.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/intake/line_handler.hpp"
#include "app/overlay/broadcaster.hpp"
#include "app/setups/registry.hpp"
#include "core/fd.hpp"
#include "shell/gtk_shell.hpp"
#include "tests/desktop/private_home.hpp"
#include "tests/desktop/xvfb.hpp"

namespace pebbbblers {
// Defined in another source file. A const object at namespace scope has internal linkage by
// default, so the extern is needed to reach that definition. main() hands it to the GtkShell.
extern const PageSet pebbbblers_test_pages;
}

namespace {

using namespace pebbbblers;
using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

// The GTK shell, with the time each snapshot left for a window.
class TimedShell final : public Shell {
 public:
  explicit TimedShell(GtkShell& s) : s_(s) {}
  bool on_main_thread() const override { return s_.on_main_thread(); }
  Result<void> run_on_main(std::function<void()> job) override { return s_.run_on_main(std::move(job)); }
  Result<void> post(std::function<void()> job) override { return s_.post(std::move(job)); }
  Result<void> create_window(const WindowSpec& spec) override { return s_.create_window(spec); }
  Result<void> close_window(std::string_view l) override { return s_.close_window(l); }
  Result<void> set_size(std::string_view l, std::uint32_t w, std::uint32_t h) override { return s_.set_size(l, w, h); }
  Result<void> set_position(std::string_view l, std::int32_t x, std::int32_t y) override { return s_.set_position(l, x, y); }
  Result<void> show_window(std::string_view l) override { return s_.show_window(l); }
  Result<void> hide_window(std::string_view l) override { return s_.hide_window(l); }
  Result<void> focus_window(std::string_view l) override { return s_.focus_window(l); }
  Result<void> set_ignore_cursor_events(std::string_view l, bool i) override { return s_.set_ignore_cursor_events(l, i); }
  bool has_window(std::string_view l) const override { return s_.has_window(l); }
  std::vector<std::string> window_labels() const override { return s_.window_labels(); }
  Result<void> emit_to(std::string_view l, std::string_view e, const ordered_json& p) override { return s_.emit_to(l, e, p); }
  Result<void> emit_to_all(std::string_view e, const ordered_json& p) override { return s_.emit_to_all(e, p); }
  // Stamps the time before forwarding, so the shell's own emit is not part of a measured latency.
  // The prefix test (rfind at position 0) leaves out windows such as the settings page. When
  // several overlay windows get a snapshot, the last one's time remains.
  Result<void> emit_json_to(std::string_view l, std::string_view e, std::string_view p) override {
    if (l.rfind("overlay-", 0) == 0) {
      std::lock_guard<std::mutex> g(m_);
      last_emit_ = Clock::now();
    }
    return s_.emit_json_to(l, e, p);
  }
  // With `hop`, as the shell answered before it kept the list: one main-thread
  // round trip per read, the reference this run is compared against.
  Result<std::vector<MonitorInfo>> monitors() override {
    if (hop && !s_.on_main_thread()) (void)s_.run_on_main([] {});
    return s_.monitors();
  }
  // A plain bool without a lock: run() sets it first, before it creates that run's dispatcher and
  // saver thread.
  bool hop = false;
  Result<PointerReading> pointer_reading(std::string_view l) override { return s_.pointer_reading(l); }
  void set_dispatcher(std::shared_ptr<CommandDispatcher> d) override { s_.set_dispatcher(std::move(d)); }
  void quit() override { s_.quit(); }

  Clock::time_point last_emit() {
    std::lock_guard<std::mutex> g(m_);
    return last_emit_;
  }

 private:
  GtkShell& s_;
  std::mutex m_;
  // Starts at the clock's epoch, so until a first snapshot leaves it compares as older than any
  // event's start and gives no latency sample.
  Clock::time_point last_emit_{};
};

// Incremented on the GTK main thread and read from the bench thread, hence atomic. It is never
// reset; readers take the difference between two readings.
std::atomic<long> frames{0};

// Must return G_SOURCE_CONTINUE: with G_SOURCE_REMOVE, GTK would drop the callback after one frame
// and the count would stop.
gboolean count_frame(GtkWidget*, GdkFrameClock*, gpointer) {
  ++frames;
  return G_SOURCE_CONTINUE;
}

// Builds one hook line as handle_line takes it, ending in a newline. Only UserPromptSubmit carries
// a prompt. ordered_json escapes the session and folder, so they need no care from the caller.
std::string envelope(const std::string& session, const std::string& cwd, const char* name) {
  ordered_json event{{"session_id", session}, {"cwd", cwd}, {"hook_event_name", name}};
  if (std::string_view(name) == "UserPromptSubmit") event["prompt"] = "go";
  return R"({"v":1,"configDir":"/nowhere/.claude","receivedAtMs":1000,"event":)" + event.dump() + "}\n";
}

struct Figures {
  double fps = 0;
  double p50_ms = 0, p99_ms = 0;
  int saves = 0;
};

// Measures one configuration with a fresh app state and dispatcher. It blocks for the whole
// measurement and its saver waits on jobs posted to the main thread, so it must be called from
// another thread while gtk_main runs there.
Figures run(TimedShell& shell, bool worker, bool hop, const std::string& home, double seconds) {
  shell.hop = hop;
  auto overlays = make_overlay_states();
  auto broadcaster = std::make_shared<OverlayBroadcaster>(shell, overlays);
  Registry registry = make_registry(home, std::nullopt);
  // Puts the config folder below the same home folder that main() names in SLOW_FSYNC_DIR.
  registry.config_dir = home + "/config";
  (void)::mkdir(registry.config_dir->c_str(), 0700);
  SharedAppState app = make_app_state(broadcaster, std::move(registry));
  // The app state is built with the broadcaster and the broadcaster needs the app state, so this
  // second half of the link can only be made now, before the first line is handled.
  broadcaster->attach(app);
  DispatcherDeps deps;
  deps.app = app;
  deps.shell = &shell;
  deps.overlays = overlays;
  auto dispatcher = std::make_shared<AppDispatcher>(std::move(deps), worker);

  // 32 sessions, each in a project folder of its own.
  std::vector<std::string> cwds;
  for (int i = 0; i < 32; ++i) {
    cwds.push_back(home + "/work/project-" + std::to_string(i) + "/src");
    (void)::system(("mkdir -p '" + cwds.back() + "'").c_str());
    handle_line(*app, IncomingLine{envelope("s" + std::to_string(i), cwds.back(), "SessionStart"), UniqueFd()});
  }

  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  // The settings page saves one change after another, as its save queue does.
  std::thread saver([&] {
    for (int n = 0; !stop; ++n) {
      // Shared because std::promise cannot be copied, while the std::function taken by post needs
      // a copyable closure. The callback keeps its own reference to it.
      auto done = std::make_shared<std::promise<void>>();
      auto answered = done->get_future();
      // Alternates two colours so that each save differs from the one before: n = 0 sends #5B8DEF,
      // n = 1 sends #D97757, n = 2 the first again.
      ordered_json args{{"patch", {{"color", n % 2 ? "#D97757" : "#5B8DEF"}}}, {"base", ordered_json::object()}};
      (void)shell.post([&, done, args] {
        dispatcher->dispatch(CommandCall{"settings", "save_defaults", args},
                             [done, n](Result<CommandAnswer> a) {
                               if (!a && n == 0) std::fprintf(stderr, "main_thread: a save failed: %s\n", a.error().c_str());
                               done->set_value();
                             });
      });
      // Waits for the answer before the next save, so one save at most is in flight. The promise
      // is fulfilled on failure too, so an error does not block the loop.
      answered.wait();
      ++saves;
    }
  });

  std::vector<double> latencies;
  const long frames0 = frames;
  const auto t0 = Clock::now();
  for (int n = 0; Clock::now() - t0 < std::chrono::duration<double>(seconds); ++n) {
    const int i = n % 32;
    // Sends rounds of 32: n = 0 to 31 gives each session a UserPromptSubmit, n = 32 to 63 a Stop,
    // and n = 64 starts over. Two events in a row for one session therefore always differ.
    const char* name = (n / 32) % 2 == 0 ? "UserPromptSubmit" : "Stop";
    const auto start = Clock::now();
    handle_line(*app, IncomingLine{envelope("s" + std::to_string(i), cwds[i], name), UniqueFd()});
    const auto emitted = shell.last_emit();
    // An older time means no snapshot left for an overlay window since this event began, so the
    // event adds no sample instead of a negative one.
    if (emitted >= start) latencies.push_back(std::chrono::duration<double, std::milli>(emitted - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Measured again rather than taken from the argument, since the last handle_line and sleep can
  // run past the requested seconds.
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  Figures f;
  f.fps = (frames - frames0) / elapsed;
  // The frame rate is computed before this, so the wait for the last save does not count. The join
  // must come before returning, as the saver uses this function's locals by reference.
  stop = true;
  saver.join();
  f.saves = saves;
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    // Indexes into the sorted samples: 250 samples give p50 at index 125 and p99 at 247 (24750 /
    // 100, rounded down). With no samples both stay 0.
    f.p50_ms = latencies[latencies.size() / 2];
    f.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  // The shell outlives this run, so overlay windows left open would carry over into the next
  // configuration.
  for (const std::string& label : shell.window_labels())
    if (label.rfind("overlay-", 0) == 0) (void)shell.close_window(label);
  (void)shell.run_on_main([] {});
  return f;
}

}  // namespace

// The main thread only sets up and then runs the GTK loop; a second thread does the measuring and
// ends the loop when done. The optional argument is the seconds per configuration, so with the
// default 8 the sleeps and three runs take at least 27 seconds.
int main(int argc, char** argv) {
  desktop_testing::Xvfb xvfb;
  char home[] = "/tmp/pebbbblers-main-thread-XXXXXX";
  // mkdtemp replaces the X's in place, so from here on home holds the real path. If it fails, Xvfb
  // is not started.
  if (!::mkdtemp(home) || !xvfb.start()) {
    std::fprintf(stderr, "main_thread: no Xvfb\n");
    return 1;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8;
  // Only the app's own files are slowed: the shim looks at this folder.
  ::setenv("SLOW_FSYNC_DIR", home, 1);
  desktop_testing::use_private_home(home);
  if (!desktop_testing::start_gtk(&argc, &argv)) return 1;
  GtkShell gtk(make_app_config(), pebbbblers_test_pages);
  TimedShell shell(gtk);

  // A window drawing every frame the main thread lets it draw.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  // A tick callback keeps the window's frame clock running although nothing in it changes, so a
  // drop in the count comes from a main thread kept busy elsewhere.
  gtk_widget_add_tick_callback(window, count_frame, nullptr, nullptr);
  gtk_widget_show(window);

  std::thread bench([&] {
    // One second for start-up to settle, then two seconds without load as the baseline for the
    // figures below.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long idle0 = frames;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("idle frames: %.1f fps\n", (frames - idle0) / 2.0);
    struct Config {
      const char* what;
      bool worker, hop;
    } configs[] = {
        {"bodies on main, monitors by a main-thread hop (before)", false, true},
        {"bodies on main, monitors kept by the shell", false, false},
        {"bodies on the worker, monitors kept by the shell", true, false},
    };
    for (const Config& c : configs) {
      Figures f = run(shell, c.worker, c.hop, home, seconds);
      std::printf("%-56s frames %5.1f fps; hook event to snapshot p50 %7.1f ms, p99 %7.1f ms; %d saves\n", c.what,
                  f.fps, f.p50_ms, f.p99_ms, f.saves);
      // Needed because std::_Exit does not flush stdio: with stdout in a pipe or a file, the
      // results would be lost.
      std::fflush(stdout);
    }
    shell.quit();
  });
  gtk_main();
  bench.join();
  (void)::system((std::string("rm -rf '") + home + "'").c_str());
  // Skips destructors and exit handlers, so anything that has to be cleaned up must be handled
  // before this line, as the home folder is.
  std::_Exit(0);
}
