/*
 * Stands in for the real window system by changing a map of windows instead of a screen. Most
 * window requests pass through one private helper that locks, records the call, looks for a
 * planned failure, finds the window and then changes it. Because recording comes first, `calls`
 * holds failed attempts too, while `windows` and `emitted` change only on success. The methods
 * that touch this state lock one mutex, but a test that reads a public field directly does not, so
 * such reads belong after other threads have finished.
 */
#pragma once
// A Shell that keeps its windows in memory and records every request, for
// testing the app's window logic without a display. Jobs run inline on the
// calling thread. Set `failures[op]` to make that request fail with the text
// (op is the method name, such as "set_size" or "create_window").
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.hpp"

namespace pebbbblers {

class FakeShell : public Shell {
 public:
  struct Window {
    WindowSpec spec;
    // Size and position stay unset until the spec brings a geometry or a setter runs, so a test
    // can tell "never placed" from 0,0.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    bool visible = false;
    // Every window is made taking input.
    bool ignore_cursor = false;
  };
  struct Emitted {
    std::string label;  // empty when sent to all
    std::string event;
    nlohmann::ordered_json payload;
  };

  // --- what the test sets
  std::map<std::string, std::string> failures;
  std::vector<MonitorInfo> monitor_list;
  // A second way to make monitors() fail, looked at after `failures["monitors"]`. The read is
  // recorded and counted in either case.
  std::optional<std::string> monitors_error;
  // The same reading is returned for whichever existing window is asked about.
  Result<PointerReading> pointer = PointerReading{};

  // --- what the test reads
  // One line per request, in order: "set_size overlay-1 1920x840".
  std::vector<std::string> calls;
  std::map<std::string, Window> windows;
  std::vector<Emitted> emitted;
  // Counts jobs given to run_on_main only; post leaves it alone.
  int main_jobs = 0;
  // Calls that wait for the main thread's answer in the real shell
  // (run_on_main, create_window, pointer_reading), and reads of the monitor
  // list, which never wait.
  int main_waits = 0;
  int monitor_reads = 0;
  std::shared_ptr<CommandDispatcher> dispatcher;
  bool quit_called = false;

  // Takes the log and leaves it empty in one locked step, so the next call returns only what was
  // requested since.
  std::vector<std::string> take_calls() {
    std::lock_guard<std::mutex> g(m_);
    return std::exchange(calls, {});
  }

  bool on_main_thread() const override { return true; }

  // Does not appear in `calls`; the counters are its only trace, and a planned failure returns
  // before they change.
  Result<void> run_on_main(std::function<void()> job) override {
    if (auto e = failed("run_on_main")) return *e;
    {
      // The lock covers only the counters. The job may call back into this shell, and std::mutex
      // cannot be locked twice by one thread, so holding it across job() would deadlock.
      std::lock_guard<std::mutex> g(m_);
      ++main_jobs;
      ++main_waits;
    }
    job();
    return {};
  }
  // Runs the job before returning, so its effects are visible as soon as post returns.
  Result<void> post(std::function<void()> job) override {
    if (auto e = failed("post")) return *e;
    job();
    return {};
  }

  Result<void> create_window(const WindowSpec& spec) override {
    std::lock_guard<std::mutex> g(m_);
    // Recorded and counted before the failure checks, so a refused creation still shows in the
    // log. A label already in use is an error and leaves the existing window as it was.
    calls.push_back("create_window " + spec.label + " " + spec.route);
    ++main_waits;
    if (auto e = failed_locked("create_window")) return *e;
    if (windows.count(spec.label)) return make_error("a window labelled " + spec.label + " already exists");
    Window w;
    w.spec = spec;
    w.visible = spec.visible;
    if (spec.geometry) {
      w.size = {{spec.geometry->width, spec.geometry->height}};
      w.position = {{spec.geometry->x, spec.geometry->y}};
    }
    windows.emplace(spec.label, std::move(w));
    return {};
  }
  Result<void> close_window(std::string_view label) override {
    // The callback erases by `label`, not through the window it is handed, because that reference
    // is dead after the erase. The helper does not touch it again either.
    return request("close_window", label, "", [&](Window&) { windows.erase(std::string(label)); });
  }
  Result<void> set_size(std::string_view label, std::uint32_t width, std::uint32_t height) override {
    return request("set_size", label, std::to_string(width) + "x" + std::to_string(height),
                   [&](Window& w) { w.size = {{width, height}}; });
  }
  Result<void> set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    return request("set_position", label, std::to_string(x) + "," + std::to_string(y),
                   [&](Window& w) { w.position = {{x, y}}; });
  }
  Result<void> show_window(std::string_view label) override {
    return request("show_window", label, "", [](Window& w) { w.visible = true; });
  }
  Result<void> hide_window(std::string_view label) override {
    return request("hide_window", label, "", [](Window& w) { w.visible = false; });
  }
  Result<void> focus_window(std::string_view label) override {
    // Focusing also makes a hidden window visible.
    return request("focus_window", label, "", [](Window& w) { w.visible = true; });
  }
  Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override {
    return request("set_ignore_cursor_events", label, ignore ? "true" : "false",
                   [&](Window& w) { w.ignore_cursor = ignore; });
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard<std::mutex> g(m_);
    return windows.count(std::string(label)) != 0;
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> out;
    // The map is sorted by key, so labels come out in alphabetical order, not in order of
    // creation.
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
  }

  Result<void> emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard<std::mutex> g(m_);
    calls.push_back("emit_to " + std::string(label) + " " + std::string(event));
    if (auto e = failed_locked("emit_to")) return *e;
    // An unknown label fails after the call is logged but before anything joins `emitted`, which
    // therefore lists successful sends only.
    if (!windows.count(std::string(label))) return make_error("no window labelled " + std::string(label));
    emitted.push_back({std::string(label), std::string(event), payload});
    return {};
  }
  Result<void> emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard<std::mutex> g(m_);
    calls.push_back("emit_to_all " + std::string(event));
    if (auto e = failed_locked("emit_to_all")) return *e;
    // The empty label marks a broadcast. It succeeds even when there are no windows.
    emitted.push_back({"", std::string(event), payload});
    return {};
  }

  Result<std::vector<MonitorInfo>> monitors() override {
    std::lock_guard<std::mutex> g(m_);
    calls.push_back("monitors");
    ++monitor_reads;
    if (auto e = failed_locked("monitors")) return *e;
    if (monitors_error) return make_error(*monitors_error);
    return monitor_list;
  }
  Result<PointerReading> pointer_reading(std::string_view label) override {
    std::lock_guard<std::mutex> g(m_);
    calls.push_back("pointer_reading " + std::string(label));
    ++main_waits;
    if (auto e = failed_locked("pointer_reading")) return *e;
    if (!windows.count(std::string(label))) return make_error("no window labelled " + std::string(label));
    return pointer;
  }

  void set_dispatcher(std::shared_ptr<CommandDispatcher> d) override {
    std::lock_guard<std::mutex> g(m_);
    dispatcher = std::move(d);
  }
  void quit() override {
    std::lock_guard<std::mutex> g(m_);
    quit_called = true;
  }

 private:
  // For callers that do not hold `m_`; calling it with the lock held would deadlock. Code already
  // under the lock uses failed_locked.
  std::optional<Error> failed(const std::string& op) {
    std::lock_guard<std::mutex> g(m_);
    return failed_locked(op);
  }
  std::optional<Error> failed_locked(const std::string& op) const {
    auto it = failures.find(op);
    if (it == failures.end()) return std::nullopt;
    return make_error(it->second);
  }
  // `apply` runs with `m_` held, so it may change the window or the map but must not call a method
  // of this shell that locks. Example: "set_size", "overlay-1" and "1920x840" give the line
  // "set_size overlay-1 1920x840"; with an empty detail no trailing space is added.
  template <class F>
  Result<void> request(const char* op, std::string_view label, const std::string& detail, F&& apply) {
    std::lock_guard<std::mutex> g(m_);
    std::string line = std::string(op) + " " + std::string(label);
    if (!detail.empty()) line += " " + detail;
    calls.push_back(std::move(line));
    if (auto e = failed_locked(op)) return *e;
    auto it = windows.find(std::string(label));
    if (it == windows.end()) return make_error("no window labelled " + std::string(label));
    apply(it->second);
    return {};
  }

  // Mutable because const methods such as has_window lock it too.
  mutable std::mutex m_;
};

}  // namespace pebbbblers
