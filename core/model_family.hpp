#pragma once
// The size class of a model and the context window it is given.
#include <cstdint>
#include <optional>
#include <string_view>

namespace pebbbblers {

// Stored as u8 in this order.
enum class ModelFamily : std::uint8_t { Haiku, Sonnet, Opus, Fable };

std::string_view family_word(ModelFamily family);  // "haiku", "sonnet", "opus", "fable"
std::optional<ModelFamily> family_from_word(std::string_view word);

// The family named in a model id (ASCII case ignored); "fable" wins over
// "opus" over "sonnet" over "haiku". None when no name is found.
std::optional<ModelFamily> model_family(std::string_view model_id);

inline constexpr std::uint64_t kContextLimit = 200'000;
inline constexpr std::uint64_t kLongContextLimit = 1'000'000;
// 1,000,000 for an id holding "[1m]" (any case) or a peak above 200,000
// tokens (a session that got there must have the long window); else 200,000.
std::uint64_t context_limit(std::string_view model_id, std::uint64_t peak_tokens);

}  // namespace pebbbblers
