/*
 * Decides from an environment variable whether bench reporting is on: " Off " counts as off, while
 * "1" and other words outside the short list count as on.
 */
#include "app/bench_flag.hpp"

#include <cstdlib>
#include <string>

#include "core/utf8.hpp"

namespace pebbbblers {

bool bench_flag_value(std::optional<std::string_view> value) {
  if (!value || !utf8::is_valid(*value)) return false;
  std::string word(utf8::trim(*value));
  for (char& c : word) {
    // Lower-cases ASCII letters only, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return !(word.empty() || word == "0" || word == "no" || word == "off" || word == "false");
}

bool bench_flag() {
  const char* value = std::getenv("PEBBLERS_BENCH");
  if (value == nullptr) return bench_flag_value(std::nullopt);
  return bench_flag_value(std::string_view(value));
}

}  // namespace pebbbblers
