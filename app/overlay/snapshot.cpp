#include "app/overlay/snapshot.hpp"

#include <nlohmann/json.hpp>

#include "ipc/json_text.hpp"

namespace pebbbblers {

std::string write_snapshot_json(const std::vector<SessionView>& entries) {
  nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
  snapshot["pebblers"] = entries;
  return compact_json(snapshot);
}

}  // namespace pebbbblers
