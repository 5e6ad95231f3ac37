#pragma once
// What the settings side needs of the windows: pushing rebuilt session
// entries to every page, and emitting an event to all windows. The app
// supplies the real one; tests supply a recorder.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "core/views.hpp"

namespace pebbbblers {

class Broadcaster {
 public:
  virtual ~Broadcaster() = default;
  // Consumes the entries (first-sight order). Called with no lock held;
  // reports no failure.
  virtual void broadcast_snapshot(std::vector<SessionView> entries) = 0;
  // An event to every window; an error carries the shell's text.
  virtual Result<void> emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace pebbbblers
