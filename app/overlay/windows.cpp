#include "app/overlay/windows.hpp"

#include "app/overlay/geometry.hpp"
#include "app/overlay/screens.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"

namespace pebbbblers {

Windows::Windows(std::function<std::uint64_t()> wall_ms)
    : wall_ms_(wall_ms ? std::move(wall_ms) : std::function<std::uint64_t()>(pebbbblers::wall_ms)) {}

OverlayStates make_overlay_states(std::function<std::uint64_t()> wall_ms) {
  OverlayStates states;
  states.windows = std::make_shared<Windows>(std::move(wall_ms));
  states.hit_boxes = std::make_shared<HitBoxes>();
  states.extents = std::make_shared<Extents>();
  states.hidden = std::make_shared<std::atomic<bool>>(false);
  return states;
}

WindowSpec overlay_window_spec(const std::string& label) {
  WindowSpec spec;
  spec.label = label;
  spec.route = "/overlay";
  spec.title = "Pebbbblers";
  spec.visible = false;
  spec.resizable = false;
  spec.transparent = true;
  spec.decorated = false;
  spec.always_on_top = true;
  spec.all_workspaces = true;
  spec.skip_taskbar = true;
  spec.focusable = false;
  spec.focused = false;
  return spec;
}

namespace {

using Pair = std::pair<std::string, std::string>;

void drop_label(const OverlayStates& states, const std::string& key) {
  states.windows->with([&](WindowSet& set) { return set.overlay_labels.erase(key); });
}

Result<void> place_and_show(Shell& shell, const OverlayStates& states, const std::string& label,
                            const std::string& key) {
  std::optional<double> extent;
  if (states.extents) extent = states.extents->get(label);
  if (auto place = find_monitor_by_key(shell, key)) {
    const WindowGeometry g = overlay_geometry(*place, extent);
    if (auto sized = shell.set_size(label, g.width, g.height); !sized) return sized;
    if (auto placed = shell.set_position(label, g.x, g.y); !placed) return placed;
  }
  if (auto through = shell.set_ignore_cursor_events(label, true); !through) return through;
  const bool hidden = states.hidden && states.hidden->load(std::memory_order_relaxed);
  if (!hidden) {
    if (auto shown = shell.show_window(label); !shown) return shown;
  }
  return {};
}

}  // namespace

Result<void> open_overlay_window(Shell& shell, const OverlayStates& states, const std::string& label,
                                 const std::string& key) {
  if (auto built = shell.create_window(overlay_window_spec(label)); !built) return built;
  auto done = place_and_show(shell, states, label, key);
  if (!done) (void)shell.close_window(label);
  return done;
}

void sync_overlays(Shell& shell, const OverlayStates& states, const std::set<std::string>& wanted) {
  if (!states.windows) return;
  std::vector<Pair> to_open;
  std::vector<Pair> to_close;
  states.windows->with([&](WindowSet& set) {
    const std::uint64_t now = states.windows->now_ms();
    for (const std::string& key : wanted) {
      set.last_wanted[key] = now;
      if (set.open_screens.count(key)) continue;
      auto [it, made] = set.overlay_labels.try_emplace(key);
      if (made) it->second = "overlay-" + std::to_string(++set.label_counter);
      set.open_screens.insert(key);
      to_open.emplace_back(key, it->second);
    }
    for (auto it = set.open_screens.begin(); it != set.open_screens.end();) {
      const std::string& key = *it;
      auto since = set.last_wanted.find(key);
      if (wanted.count(key) || since == set.last_wanted.end() ||
          (now > since->second ? now - since->second : 0) < kOverlayLingerMs) {
        ++it;
        continue;
      }
      auto label = set.overlay_labels.find(key);
      to_close.emplace_back(key, label == set.overlay_labels.end() ? std::string() : label->second);
      set.last_wanted.erase(since);
      it = set.open_screens.erase(it);
    }
  });

  for (const auto& [key, label] : to_open) {
    Result<void> opened = make_error("the overlay job never reported back");
    auto ran = shell.run_on_main([&, key = key, label = label] { opened = open_overlay_window(shell, states, label, key); });
    if (!ran) opened = make_error(ran.error());
    if (!opened) {
      log_line("cannot open an overlay on " + key + ": " + opened.error());
      drop_label(states, key);
    }
  }

  for (const auto& [key, label] : to_close) {
    if (!label.empty() && shell.has_window(label)) {
      if (auto closed = shell.close_window(label); !closed) {
        log_line("cannot close the overlay on " + key + ": " + closed.error());
        drop_label(states, key);
        continue;
      }
    }
    if (states.hit_boxes) states.hit_boxes->erase(label);
    if (states.extents) states.extents->erase(label);
  }
}

std::vector<Pair> list_overlay_windows(const OverlayStates& states) {
  std::vector<Pair> pairs;
  if (!states.windows) return pairs;
  states.windows->with([&](WindowSet& set) {
    for (const std::string& key : set.open_screens) {
      auto label = set.overlay_labels.find(key);
      if (label != set.overlay_labels.end()) pairs.emplace_back(key, label->second);
    }
  });
  return pairs;
}

std::optional<std::string> monitor_of_window(const OverlayStates& states, const std::string& label) {
  for (auto& [key, l] : list_overlay_windows(states)) {
    if (l == label) return key;
  }
  return std::nullopt;
}

}  // namespace pebbbblers
