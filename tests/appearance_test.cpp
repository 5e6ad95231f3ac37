/*
 * Pins the default look of a setup: its colour, its start values as JSON, and the words its enums
 * are written with. An index picks the colour, and start_appearance puts that same colour among
 * the defaults.
 */
#include "core/appearance.hpp"

#include <gtest/gtest.h>

using namespace pebbbblers;

// Six colours repeat, so index 6 gives the colour of 0 and index 7 that of 1.
TEST(Appearance, PaletteWrapsEverySixIndices) {
  struct Case { std::size_t index; const char* color; };
  const Case cases[] = {{0, "#D97757"}, {1, "#5E9E96"}, {2, "#9A86C6"}, {3, "#C9A74A"},
                        {4, "#D46A8C"}, {5, "#7C9BC9"}, {6, "#D97757"}, {7, "#5E9E96"}};
  for (const auto& c : cases) {
    EXPECT_EQ(palette_color(c.index), c.color) << c.index;
    EXPECT_EQ(start_appearance(c.index).color, c.color) << c.index;
  }
}

TEST(Appearance, StartValuesWriteTheirKeysInOrder) {
  nlohmann::ordered_json j = start_appearance(2);
  // Comparing the dumped text also fixes the key order, which ordered_json keeps.
  EXPECT_EQ(j.dump(),
            R"({"color":"#9A86C6","size":"M","character":"crab","onDone":"sleep","sound":false,)"
            R"("nudgeAfterSec":6,"knockAfterSec":14,"maxVisibleSubagents":10,"sizeByModel":true,)"
            R"("subagentBubbles":true,"subagentCommands":true,"typewriterBubbles":true,)"
            R"("bubblesOnHover":false,"bubbleTextSize":"small"})");
}

TEST(Appearance, EnumWordsRoundTripAndAreCaseExact) {
  for (auto s : {Size::S, Size::M, Size::L}) EXPECT_EQ(size_from_word(size_word(s)), s);
  for (auto d : {OnDone::Sleep, OnDone::Pester, OnDone::Stop}) EXPECT_EQ(on_done_from_word(on_done_word(d)), d);
  for (auto t : {TextSize::Small, TextSize::Medium, TextSize::Big, TextSize::Huge})
    EXPECT_EQ(text_size_from_word(text_size_word(t)), t);
  // Unknown words give nullopt, not a default.
  EXPECT_EQ(size_from_word("m"), std::nullopt);
  EXPECT_EQ(on_done_from_word("Sleep"), std::nullopt);
  EXPECT_EQ(text_size_from_word(""), std::nullopt);
  EXPECT_EQ(static_cast<int>(TextSize::Huge), 3);
}
