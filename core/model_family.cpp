#include "core/model_family.hpp"

#include <array>
#include <string>

namespace pebbbblers {

namespace {

constexpr std::array<std::string_view, 4> kFamilyWords = {"haiku", "sonnet", "opus", "fable"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view family_word(ModelFamily family) {
  auto index = static_cast<std::size_t>(family);
  return index < kFamilyWords.size() ? kFamilyWords[index] : std::string_view{};
}

std::optional<ModelFamily> family_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kFamilyWords.size(); ++i) {
    if (kFamilyWords[i] == word) return static_cast<ModelFamily>(i);
  }
  return std::nullopt;
}

std::optional<ModelFamily> model_family(std::string_view model_id) {
  const std::string lower = ascii_lower(model_id);
  for (auto family : {ModelFamily::Fable, ModelFamily::Opus, ModelFamily::Sonnet, ModelFamily::Haiku}) {
    if (lower.find(family_word(family)) != std::string::npos) return family;
  }
  return std::nullopt;
}

std::uint64_t context_limit(std::string_view model_id, std::uint64_t peak_tokens) {
  if (peak_tokens > kContextLimit) return kLongContextLimit;
  if (ascii_lower(model_id).find("[1m]") != std::string::npos) return kLongContextLimit;
  return kContextLimit;
}

}  // namespace pebbbblers
