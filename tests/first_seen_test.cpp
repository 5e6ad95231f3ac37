#include "core/first_seen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pebbbblers {
namespace {

TEST(FirstSeenList, PlacesFollowFirstSight) {
  FirstSeenList<> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.add("/b"), 0u);
  EXPECT_EQ(list.add("/a"), 1u);
  EXPECT_EQ(list.add("/b"), 0u);
  EXPECT_EQ(list, (std::vector<std::string>{"/b", "/a"}));
  EXPECT_EQ(list.position("/a"), 1u);
  EXPECT_EQ(list.position("/c"), std::nullopt);

  // Assigned whole, repeats stay and a text's place is its first copy's.
  list = {"/x", "", "/x", "/y"};
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list.position("/x"), 0u);
  EXPECT_EQ(list.position(""), 1u);
  EXPECT_EQ(list.position("/y"), 3u);
  EXPECT_EQ(list.add("/z"), 4u);
  EXPECT_EQ(list[4], "/z");
  const std::vector<std::string>& items = list;
  EXPECT_EQ(items.size(), 5u);
}

// A key order other than the bytes': texts equal under it share a place.
struct LengthLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a.size() < b.size(); }
};

TEST(FirstSeenList, EqualUnderTheOrderIsOneText) {
  FirstSeenList<LengthLess> list;
  EXPECT_EQ(list.add("ab"), 0u);
  EXPECT_EQ(list.add("cd"), 0u);
  EXPECT_EQ(list.add("abc"), 1u);
  EXPECT_EQ(list, (std::vector<std::string>{"ab", "abc"}));
}

}  // namespace
}  // namespace pebbbblers
