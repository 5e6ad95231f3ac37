#include "app/overlay/snapshot.hpp"

#include <nlohmann/json.hpp>

namespace pebbbblers {

std::string write_snapshot_json(const std::vector<SessionView>& entries) {
  nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
  snapshot["pebblers"] = entries;
  return snapshot.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace pebbbblers
