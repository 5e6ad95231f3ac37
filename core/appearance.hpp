#pragma once
// The resolved look of one session, the built-in start values below every
// settings file, and the words of the enumerations that settings files use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pebbbblers {

// Numbered in the order of their words; stored as u8.
enum class Size : std::uint8_t { S, M, L };
enum class OnDone : std::uint8_t { Sleep, Pester, Stop };
enum class TextSize : std::uint8_t { Small, Medium, Big, Huge };

std::string_view size_word(Size size);             // "S", "M", "L"
std::string_view on_done_word(OnDone on_done);     // "sleep", "pester", "stop"
std::string_view text_size_word(TextSize size);    // "small", "medium", "big", "huge"
// Every word of each, in the order of the values.
inline constexpr std::array<std::string_view, 3> kSizeWords = {"S", "M", "L"};
inline constexpr std::array<std::string_view, 3> kOnDoneWords = {"sleep", "pester", "stop"};
inline constexpr std::array<std::string_view, 4> kTextSizeWords = {"small", "medium", "big", "huge"};
// Exact case only: "m" is not a size.
std::optional<Size> size_from_word(std::string_view word);
std::optional<OnDone> on_done_from_word(std::string_view word);
std::optional<TextSize> text_size_from_word(std::string_view word);

// Field order is the JSON key order.
struct Appearance {
  std::string color;
  Size size = Size::M;
  std::string character;
  OnDone on_done = OnDone::Sleep;
  bool sound = false;
  std::uint64_t nudge_after_sec = 0;
  std::uint64_t knock_after_sec = 0;
  std::uint64_t max_visible_subagents = 0;
  bool size_by_model = false;
  bool subagent_bubbles = false;
  bool subagent_commands = false;
  bool typewriter_bubbles = false;
  bool bubbles_on_hover = false;
  TextSize bubble_text_size = TextSize::Small;

  bool operator==(const Appearance&) const = default;
};

inline constexpr std::size_t kPaletteSize = 6;
// The palette colour of a colour index (index mod 6).
std::string_view palette_color(std::size_t index);
// The built-in start values, with the palette colour of `color_index`.
Appearance start_appearance(std::size_t color_index);

void to_json(nlohmann::ordered_json& out, const Appearance& appearance);

}  // namespace pebbbblers
