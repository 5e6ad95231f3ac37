#pragma once
// What overlay pages report to the native side, per window label: the
// rectangles that take clicks and the shelf's height. Each map has its own
// mutex, held only for one read or write.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace pebbbblers {

// Logical pixels, relative to the window's top-left corner.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

// A list of rects, each an object with "x", "y", "width", "height" (other
// keys ignored) or an array of exactly four numbers. One bad rect refuses
// the whole list; the error is the reader's message.
Result<std::vector<Rect>> decode_rects(const nlohmann::ordered_json& value);

class HitBoxes {
 public:
  void set(const std::string& label, std::vector<Rect> rects);
  // A copy; none when the label never reported.
  std::optional<std::vector<Rect>> get(const std::string& label) const;
  void erase(const std::string& label);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Rect>> boxes_;
};

// Shelf heights in logical pixels, finite and not negative.
class Extents {
 public:
  void set(const std::string& label, double height);
  std::optional<double> get(const std::string& label) const;
  void erase(const std::string& label);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, double> heights_;
};

}  // namespace pebbbblers
