// The shell's owning reference: every way out of a scope drops exactly the
// one reference it holds, and a move hands it over without a second drop.
#include "shell/gobject_ptr.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace pebbbblers {
namespace {

TEST(GRef, DropsExactlyTheReferenceItHolds) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_ref(object);  // the test's own, to watch the count
  {
    auto held = GRef<GObject>::adopt(object);
    EXPECT_EQ(object->ref_count, 2u);
    GRef<GObject> moved = std::move(held);
    EXPECT_FALSE(held);
    EXPECT_EQ(moved.get(), object);
    EXPECT_EQ(object->ref_count, 2u);
    GRef<GObject> assigned;
    assigned = std::move(moved);
    EXPECT_EQ(object->ref_count, 2u);
  }
  EXPECT_EQ(object->ref_count, 1u);

  auto released = GRef<GObject>::adopt(object);
  EXPECT_EQ(released.release(), object);
  EXPECT_EQ(object->ref_count, 1u);

  bool gone = false;
  g_object_weak_ref(object, [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &gone);
  auto last = GRef<GObject>::adopt(object);
  last.reset();
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace pebbbblers
