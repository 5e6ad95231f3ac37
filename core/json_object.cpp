#include "core/json_object.hpp"

namespace pebbbblers {

void json_object_swap_remove(nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return;
  // The ordered map keeps keys const, so the object is rebuilt with the last
  // member moved into the hole.
  auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
  size_t hole = 0;
  while (hole < members.size() && (members.begin() + static_cast<std::ptrdiff_t>(hole))->first != key) ++hole;
  if (hole == members.size()) return;
  const size_t last = members.size() - 1;
  if (hole == last) {
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(last));
    return;
  }
  nlohmann::ordered_json::object_t rebuilt;
  rebuilt.reserve(last);
  for (size_t i = 0; i < last; ++i) {
    auto& source = *(members.begin() + static_cast<std::ptrdiff_t>(i == hole ? last : i));
    rebuilt.emplace_back(source.first, std::move(source.second));
  }
  members = std::move(rebuilt);
}

std::optional<std::size_t> object_key_index(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  std::size_t i = 0;
  for (auto it = object.begin(); it != object.end(); ++it, ++i) {
    if (it.key() == key) return i;
  }
  return std::nullopt;
}

nlohmann::ordered_json& json_object_insert_vacant(nlohmann::ordered_json& object, std::string_view key,
                                                  nlohmann::ordered_json vacant) {
  auto it = object.find(key);
  if (it != object.end()) return *it;
  return object[std::string(key)] = std::move(vacant);
}

std::optional<nlohmann::ordered_json> json_object_shift_remove(nlohmann::ordered_json& object,
                                                               std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  nlohmann::ordered_json value = std::move(*it);
  object.erase(it);  // the ordered map closes the gap in place
  return value;
}

bool json_values_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) {
  using V = nlohmann::ordered_json::value_t;
  const bool a_whole = a.is_number_integer();  // signed or unsigned
  const bool b_whole = b.is_number_integer();
  if (a_whole || b_whole) {
    if (!a_whole || !b_whole) return false;
    const bool a_neg = a.type() == V::number_integer && a.get<std::int64_t>() < 0;
    const bool b_neg = b.type() == V::number_integer && b.get<std::int64_t>() < 0;
    if (a_neg || b_neg) return a_neg && b_neg && a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case V::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_values_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case V::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_values_equal(*it, *other)) return false;
      }
      return true;
    }
    case V::number_float:
      return a.get<double>() == b.get<double>();
    default:
      return a == b;  // null, booleans, texts, binary
  }
}

std::string write_json_pretty(const nlohmann::ordered_json& value) {
  std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

}  // namespace pebbbblers
