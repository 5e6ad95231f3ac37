// The overlay strip's geometry, the shelf room, the hit test, and the
// rects pages report.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/overlay/geometry.hpp"

namespace pebbbblers {
namespace {

TEST(OverlayGeometry, WorkedValuesAndEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    PhysicalRect area;
    double scale;
    std::optional<double> extent;
    WindowGeometry want;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1050}, 1, std::nullopt, {0, 210, 1920, 840}},
      {{0, 0, 3840, 2100}, 2, 120.5, {0, 1859, 3840, 241}},
      {{0, 0, 1920, 1081}, 1, std::nullopt, {0, 216, 1920, 865}},
      {{0, 0, 1920, 1080}, 2, 100.2, {0, 879, 1920, 201}},
      {{0, 0, 1920, 1080}, 1, 0, {0, 1079, 1920, 1}},
      {{0, 0, 1920, 1080}, 1, nan, {0, 1079, 1920, 1}},
      {{0, 0, 1920, 1080}, 1, 1e9, {0, 216, 1920, 864}},
      {{0, 0, 1920, 1080}, 1, std::numeric_limits<double>::infinity(), {0, 216, 1920, 864}},
      {{0, 0, 1920, 0}, 1, 50, {0, 0, 1920, 0}},
      {{0, 0, 1920, 0}, 1, std::nullopt, {0, 0, 1920, 0}},
      // A bottom panel: the strip sits on the work area, above it.
      {{0, 0, 1920, 1040}, 1, 100, {0, 940, 1920, 100}},
      // Left of and above the origin.
      {{-2560, -1440, 2560, 1400}, 1, 100, {-2560, -140, 2560, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlay_geometry({c.area, c.scale}, c.extent), c.want)
        << c.area.width << "x" << c.area.height << " scale " << c.scale << " extent " << c.extent.value_or(-1);
  }
}

TEST(ShelfRoom, CapInLogicalPixels) {
  struct Case {
    std::uint32_t height;
    double scale;
    std::optional<double> want;
  };
  const Case cases[] = {{1080, 1, 864}, {2160, 2, 864}, {1441, 2, 576.5}, {1080, 0, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(shelf_room({{0, 0, 100, c.height}, c.scale}), c.want) << c.height;
}

TEST(HitTest, GrownBoxesWithHalfOpenEdges) {
  const std::vector<Rect> box = {{10, 10, 20, 20}};
  struct Case {
    std::vector<Rect> boxes;
    double px, py;
    bool want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {box, 108, 208, true},    {box, 172, 240, false}, {box, 140, 272, false}, {box, 107.5, 240, false},
      {box, 171.9, 271.9, true}, {box, nan, 240, false},
      // A zero-sized box still catches within the margin of its point.
      {{{50, 50, 0, 0}}, 100 + 2 * 44, 200 + 2 * 44, true},
      {{{50, 50, 0, 0}}, 100 + 2 * 56, 200 + 2 * 50, false},
      // Later boxes are tried when earlier ones miss.
      {{{500, 500, 1, 1}, {10, 10, 20, 20}}, 140, 240, true},
      {{}, 140, 240, false},
      {{{nan, 10, 20, 20}}, 140, 240, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pointer_over_boxes(c.boxes, c.px, c.py, 100, 200, 2), c.want) << c.px << "," << c.py;
  }
}

TEST(DecodeRects, ObjectsOrFourNumberArraysAndOneBadRectRefusesAll) {
  using nlohmann::ordered_json;
  auto ok = decode_rects(ordered_json::parse(R"([[10, 20, 30, 40], {"x": 1.5, "y": 2, "width": 3, "height": 4, "z": 9}])"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (std::vector<Rect>{{10, 20, 30, 40}, {1.5, 2, 3, 4}}));
  auto empty = decode_rects(ordered_json::array());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const char* refused[] = {
      R"([[10, 20, 30]])",
      R"([[10, 20, 30, 40, 50]])",
      R"([{"x": 1, "y": 2, "width": 3}])",
      R"([[1, 2, 3, 4], {"x": "1", "y": 2, "width": 3, "height": 4}])",
      R"({"x": 1, "y": 2, "width": 3, "height": 4})",
      R"(null)",
  };
  for (const char* text : refused) EXPECT_FALSE(decode_rects(ordered_json::parse(text))) << text;
  auto missing = decode_rects(ordered_json::parse(R"([{"x": 1, "y": 2, "width": 3}])"));
  EXPECT_NE(missing.error().find("missing field `height`"), std::string::npos) << missing.error();
}

TEST(OverlayStates, LabelsThatNeverReportedHaveNothing) {
  HitBoxes boxes;
  Extents extents;
  EXPECT_FALSE(boxes.get("overlay-1"));
  EXPECT_FALSE(extents.get("overlay-1"));
  boxes.set("overlay-1", {});
  extents.set("overlay-1", 12.5);
  ASSERT_TRUE(boxes.get("overlay-1"));
  EXPECT_TRUE(boxes.get("overlay-1")->empty());
  EXPECT_EQ(extents.get("overlay-1"), 12.5);
  EXPECT_FALSE(boxes.get("overlay-2"));
  boxes.erase("overlay-1");
  extents.erase("overlay-1");
  EXPECT_FALSE(boxes.get("overlay-1"));
  EXPECT_FALSE(extents.get("overlay-1"));
}

}  // namespace
}  // namespace pebbbblers
