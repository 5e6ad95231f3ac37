#include "core/model_family.hpp"

#include <gtest/gtest.h>

using namespace pebbbblers;

TEST(ModelFamily, FirstNameFoundInFixedOrderWins) {
  struct Case { const char* model; std::optional<ModelFamily> family; };
  const Case cases[] = {
      {"claude-opus-4-1", ModelFamily::Opus},
      {"Claude-Sonnet-4", ModelFamily::Sonnet},
      {"HAIKU", ModelFamily::Haiku},
      {"gpt-5", std::nullopt},
      {"", std::nullopt},
      {"sonnet-opus", ModelFamily::Opus},      // opus is tested before sonnet
      {"haiku-fable-opus", ModelFamily::Fable},
      {"claude-3-5-haiku-20241022", ModelFamily::Haiku},
      {"s\xC3\x96nnet", std::nullopt},            // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(model_family(c.model), c.family) << c.model;
}

TEST(ModelFamily, WordsRoundTrip) {
  for (auto f : {ModelFamily::Haiku, ModelFamily::Sonnet, ModelFamily::Opus, ModelFamily::Fable})
    EXPECT_EQ(family_from_word(family_word(f)), f);
  EXPECT_EQ(family_word(ModelFamily::Haiku), "haiku");
  EXPECT_EQ(static_cast<int>(ModelFamily::Fable), 3);
  EXPECT_EQ(family_from_word("Opus"), std::nullopt);
}

TEST(ContextLimit, LongWindowByNameOrByPeak) {
  struct Case { const char* model; std::uint64_t peak; std::uint64_t limit; };
  const Case cases[] = {
      {"claude-sonnet-4[1m]", 0, 1'000'000},
      {"X[1M]", 0, 1'000'000},
      {"claude-sonnet-4", 200'000, 200'000},
      {"claude-sonnet-4", 200'001, 1'000'000},
      {"claude-sonnet-4", 0, 200'000},
      {"claude-sonnet-4[1m", 0, 200'000},
      {"", UINT64_MAX, 1'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(context_limit(c.model, c.peak), c.limit) << c.model << " " << c.peak;
}
