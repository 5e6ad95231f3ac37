#include "app/overlay/states.hpp"

#include "core/json_reader.hpp"
#include "ipc/json_text.hpp"

namespace pebbbblers {

namespace {

constexpr json::Field kRectFields[] = {{"x"}, {"y"}, {"width"}, {"height"}};
constexpr json::Record kRectRecord{"Rect", kRectFields};

}  // namespace

Result<std::vector<Rect>> decode_rects(const nlohmann::ordered_json& value) {
  // Through the strict reader, so a bad rect is worded like every other
  // decoding fault the pages see.
  const std::string text = compact_json(value);
  std::vector<Rect> rects;
  auto done = json::decode_text(text, [&](json::JsonReader& r) {
    return r.read_seq([&](json::JsonReader& r) {
      Rect& rect = rects.emplace_back();
      return r.read_record(kRectRecord, [&](json::JsonReader& r, std::size_t field) {
        double* fields[] = {&rect.x, &rect.y, &rect.width, &rect.height};
        return r.read_f64(*fields[field]);
      });
    });
  });
  if (!done) return make_error(done.error());
  return rects;
}

void HitBoxes::set(const std::string& label, std::vector<Rect> rects) {
  std::lock_guard<std::mutex> held(mutex_);
  boxes_[label] = std::move(rects);
}

std::optional<std::vector<Rect>> HitBoxes::get(const std::string& label) const {
  std::lock_guard<std::mutex> held(mutex_);
  auto it = boxes_.find(label);
  if (it == boxes_.end()) return std::nullopt;
  return it->second;
}

void HitBoxes::erase(const std::string& label) {
  std::lock_guard<std::mutex> held(mutex_);
  boxes_.erase(label);
}

void Extents::set(const std::string& label, double height) {
  std::lock_guard<std::mutex> held(mutex_);
  heights_[label] = height;
}

std::optional<double> Extents::get(const std::string& label) const {
  std::lock_guard<std::mutex> held(mutex_);
  auto it = heights_.find(label);
  if (it == heights_.end()) return std::nullopt;
  return it->second;
}

void Extents::erase(const std::string& label) {
  std::lock_guard<std::mutex> held(mutex_);
  heights_.erase(label);
}

}  // namespace pebbbblers
