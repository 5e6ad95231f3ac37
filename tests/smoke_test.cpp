/*
 * Checks that a file exists at the path in PEBBBBLERS_EXE.
 */
#include <gtest/gtest.h>

#include <filesystem>

TEST(Build, ExecutableIsBuilt) { EXPECT_TRUE(std::filesystem::exists(PEBBBBLERS_EXE)); }
