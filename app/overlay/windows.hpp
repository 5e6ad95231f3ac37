#pragma once
// One overlay window per screen in use: which screens are open, under which
// label, and since when each was last wanted. The window itself lives on the
// main thread; this keeps the books and asks the shell.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/overlay/states.hpp"
#include "app/shell.hpp"

namespace pebbbblers {

// An unwanted overlay lingers this long before it is destroyed.
inline constexpr std::uint64_t kOverlayLingerMs = 5000;

struct WindowSet {
  // A label stays after its window is gone; the key takes it again.
  std::map<std::string, std::string> overlay_labels;
  // Open or being opened: a key enters before its window exists, so two
  // syncs never open one screen twice.
  std::set<std::string> open_screens;
  // Wall-clock ms; exactly the keys of open_screens.
  std::map<std::string, std::uint64_t> last_wanted;
  std::uint64_t label_counter = 0;
};

class Windows {
 public:
  // `wall_ms` reads the wall clock (tests pass their own).
  explicit Windows(std::function<std::uint64_t()> wall_ms = {});

  // The lock is only ever taken alone and never across a window request.
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> held(mutex_);
    return f(set_);
  }
  std::uint64_t now_ms() const { return wall_ms_(); }

 private:
  std::mutex mutex_;
  WindowSet set_;
  std::function<std::uint64_t()> wall_ms_;
};

// The overlay windows' managed states, shared by every copy. A missing one
// is a state the app does not hold. `hidden` is the tray's "hide pebblers"
// mark (false until the tray sets it); it is made with the others so that
// every holder of a copy sees the same flag.
struct OverlayStates {
  std::shared_ptr<Windows> windows;
  std::shared_ptr<HitBoxes> hit_boxes;
  std::shared_ptr<Extents> extents;
  std::shared_ptr<std::atomic<bool>> hidden;
};

OverlayStates make_overlay_states(std::function<std::uint64_t()> wall_ms = {});

// Opens an overlay for each wanted key without one (waiting until each is
// made or failed) and destroys those unwanted for kOverlayLingerMs (without
// waiting). Call with no lock held.
void sync_overlays(Shell& shell, const OverlayStates& states, const std::set<std::string>& wanted);

// (screen key, label) of every open screen that has a label, by key.
std::vector<std::pair<std::string, std::string>> list_overlay_windows(const OverlayStates& states);

// The screen key of the open overlay with this label; none when none.
std::optional<std::string> monitor_of_window(const OverlayStates& states, const std::string& label);

// Builds one overlay window on the main thread: hidden, sized and placed by
// the geometry rule, click-through, then shown unless the pebblers are
// hidden. A failed request destroys the window again and is the result.
// Must run on the main thread (sync_overlays posts it there).
Result<void> open_overlay_window(Shell& shell, const OverlayStates& states, const std::string& label,
                                 const std::string& key);

// What every overlay window is made with.
WindowSpec overlay_window_spec(const std::string& label);

}  // namespace pebbbblers
