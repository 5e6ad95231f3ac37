#pragma once
// How the app's logic reaches its windows. The desktop library implements
// this over GTK and WebKit; tests use a recording fake (tests/fake_shell.hpp).
// Nothing here names a toolkit type.
//
// Threads: every method may be called from any thread. Window requests made
// off the main thread are queued to it in call order; window creation and
// the pointer query wait for the main thread's answer, the monitor list does
// not. Called on the main thread, everything runs inline.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "ipc/json_text.hpp"

namespace pebbbblers {

// Desktop pixels, not scaled.
struct PhysicalRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

struct LogicalSize {
  int width = 0;
  int height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct MonitorInfo {
  // The model the windowing layer reports (the output name on X11).
  std::optional<std::string> name;
  PhysicalRect geometry;
  // Less panels and docks when a window manager publishes them; otherwise
  // the whole monitor.
  PhysicalRect work_area;
  double scale = 1.0;
  bool primary = false;
};

// The pointer, a window's top-left corner and that window's scale, read in
// one main-thread step so they belong together. Physical pixels.
struct PointerReading {
  double pointer_x = 0;
  double pointer_y = 0;
  std::int32_t window_x = 0;
  std::int32_t window_y = 0;
  double scale = 1.0;
};

// Everything a window is made with; all of it holds from the first map,
// because without a window manager later changes of the hints are lost.
struct WindowSpec {
  std::string label;
  // A path of the built-in pages, such as "/overlay".
  std::string route = "/";
  std::string title = "Pebbbblers";
  bool visible = true;
  bool resizable = true;
  bool transparent = false;
  bool decorated = true;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool focusable = true;
  bool focused = true;
  // Fixed size and place; for a window that is not resizable the size is
  // also its minimum and maximum.
  std::optional<PhysicalRect> geometry;
  // For ordinary resizable windows (the settings window).
  std::optional<LogicalSize> default_size;
  std::optional<LogicalSize> min_size;
};

// A page's command after the access check passed. `label` is the one the
// shell bound to the calling web view, never anything the page sent.
struct CommandCall {
  std::string label;
  std::string command;
  nlohmann::ordered_json args;
};

// What a command answers: a value, or JSON text a body already wrote (the
// snapshot, the settings overview), handed to the page as it is.
class CommandAnswer {
 public:
  CommandAnswer(nlohmann::ordered_json value) : value_(std::move(value)) {}
  // `text` must be one JSON value.
  static CommandAnswer json_text(std::string text) {
    CommandAnswer a(nullptr);
    a.text_ = std::move(text);
    return a;
  }

  // Compact JSON; invalid UTF-8 in a value's strings is replaced, never fatal.
  std::string text() const {
    return text_ ? *text_ : compact_json(value_);
  }
  // The value, read back from the text when it is one.
  nlohmann::ordered_json value() const { return text_ ? nlohmann::ordered_json::parse(*text_) : value_; }

 private:
  nlohmann::ordered_json value_;
  std::optional<std::string> text_;
};

// Answers one call: its answer, or an error text the page's promise is
// rejected with. May be called once, later, from any thread.
using CommandReply = std::function<void(Result<CommandAnswer>)>;

class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  // Runs on the main thread. The reply may be kept and called later.
  virtual void dispatch(const CommandCall& call, CommandReply reply) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // --- main-thread jobs
  virtual bool on_main_thread() const = 0;
  // Runs the job on the main thread and waits until it has run. Fails when
  // it cannot be handed over or is dropped before it runs.
  virtual Result<void> run_on_main(std::function<void()> job) = 0;
  // Queues the job without waiting (inline on the main thread).
  virtual Result<void> post(std::function<void()> job) = 0;

  // --- windows by label
  // Builds the window and waits for it; fails on a label already in use.
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  // Queued; the window is gone when the main thread has run it.
  virtual Result<void> close_window(std::string_view label) = 0;
  virtual Result<void> set_size(std::string_view label, std::uint32_t width, std::uint32_t height) = 0;
  virtual Result<void> set_position(std::string_view label, std::int32_t x, std::int32_t y) = 0;
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  // Shows, deiconifies and focuses.
  virtual Result<void> focus_window(std::string_view label) = 0;
  // True lets every click pass through to the windows below.
  virtual Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // --- events to pages
  // To the page of one window; fails when no window has the label.
  virtual Result<void> emit_to(std::string_view label, std::string_view event,
                               const nlohmann::ordered_json& payload) = 0;
  virtual Result<void> emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // As emit_to, with a payload already written as compact JSON text (the
  // snapshot is written once per window, straight to text). This fallback
  // parses it back; a shell that hands text to the page should override it.
  virtual Result<void> emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json) {
    auto payload = nlohmann::ordered_json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) return make_error("the event payload is not JSON");
    return emit_to(label, event, payload);
  }

  // --- desktop queries
  // The monitors as the shell keeps them, refreshed on the display's own
  // changes: read without waiting for the main thread, so a broadcast on
  // any thread never waits for it.
  virtual Result<std::vector<MonitorInfo>> monitors() = 0;
  // One main-thread step.
  virtual Result<PointerReading> pointer_reading(std::string_view label) = 0;

  // --- app
  // Where page commands go once they pass the access check.
  virtual void set_dispatcher(std::shared_ptr<CommandDispatcher> dispatcher) = 0;
  // Ends the event loop.
  virtual void quit() = 0;
};

}  // namespace pebbbblers
