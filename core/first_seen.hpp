#pragma once
// Texts in the order they were first seen, each place found through a search
// tree instead of a scan: the sessions' setup folders are looked up for every
// session on every event, and the list only grows. Ordered, not hashed, so
// that crafted texts cannot pile into one bucket.
//
// Reads like the std::vector it replaces (iteration, size, indexing, equality
// with a vector); a list assigned whole may hold repeats, and a text's place
// is then that of its first copy, as a search from the front would find.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pebbbblers {

template <class Less = std::less<>>
class FirstSeenList {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  FirstSeenList() = default;
  FirstSeenList(std::initializer_list<std::string> items) : FirstSeenList(std::vector<std::string>(items)) {}
  FirstSeenList(std::vector<std::string> items) : items_(std::move(items)) {  // NOLINT: a vector converts
    for (std::size_t i = 0; i < items_.size(); ++i) places_.try_emplace(items_[i], i);
  }

  // The place of `text`, or none.
  std::optional<std::size_t> position(std::string_view text) const {
    auto it = places_.find(text);
    if (it == places_.end()) return std::nullopt;
    return it->second;
  }
  // The place of `text`, appended first when it is new.
  std::size_t add(std::string_view text) {
    if (auto at = position(text)) return *at;
    items_.emplace_back(text);
    places_.emplace(items_.back(), items_.size() - 1);
    return items_.size() - 1;
  }

  const std::vector<std::string>& items() const { return items_; }
  operator const std::vector<std::string>&() const { return items_; }  // NOLINT: reads as the vector
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::string& operator[](std::size_t i) const { return items_[i]; }

  bool operator==(const FirstSeenList& other) const { return items_ == other.items_; }
  bool operator==(const std::vector<std::string>& other) const { return items_ == other; }

 private:
  std::vector<std::string> items_;
  std::map<std::string, std::size_t, Less> places_;
};

}  // namespace pebbbblers
