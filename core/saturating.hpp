#pragma once
// Millisecond and token sums that stop at the ends of u64 instead of wrapping:
// times and counts from outside data can be anything.
#include <cstdint>
#include <limits>

namespace pebbbblers {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace pebbbblers
