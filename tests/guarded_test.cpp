/*
 * Checks that an exception passing a holder poisons a Guarded value but leaves it lockable, and
 * that leaving scope or unlocking early does not.
 */
#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using pebbbblers::Guarded;

TEST(Guarded, HolderLeavingByExceptionPoisonsButValueStaysUsable) {
  Guarded<int> g("sessions", 1);
  EXPECT_FALSE(g.poisoned());
  try {
    auto held = g.lock();
    *held = 2;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(g.poisoned());
  testing::internal::CaptureStderr();
  {
    // This second lock prints the message, so capturing starts before it.
    auto held = g.lock();
    EXPECT_EQ(*held, 2);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[pebblers] sessions lock was poisoned; continuing\n");
}

TEST(Guarded, NormalReleaseDoesNotPoison) {
  Guarded<int> g("registry");
  { auto held = g.lock(); *held = 5; }
  { auto held = g.lock(); held.unlock(); }
  EXPECT_FALSE(g.poisoned());
}
