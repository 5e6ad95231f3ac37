/*
 * Checks the path helpers and the guarded file reader, mostly as tables of input and expected
 * answer. Paths are compared and ordered by components, and PathSet builds on that same order, so
 * equality, ordering and prefix tests must agree with one another. The first three tests work on
 * text alone. The others create their own temporary folder, because links, special files and error
 * texts need a real kernel answer.
 */
#include "core/file_read.hpp"
#include "core/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

// A doubled slash, a trailing slash and an inner "." vanish, while a leading "." counts as a
// component, so "a" differs from "./a". ".." is not resolved either: "/a/../b" stays different
// from "/b".
TEST(Paths, EqualityIsByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"/a/b", "/a//b", true},   {"/a/b", "/a/./b", true},  {"/a/b", "/a/b/", true},
      {"/a/b/", "/a//./b", true}, {"a", "./a", false},      {"/a/../b", "/b", false},
      {"./a", "./a/", true},     {"/", "//", true},         {"", "", true},
      {"a/b", "/a/b", false},    {"/a/b", "/a/B", false},   {"/a", "/a/.", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // The order must give 0 exactly where the equality test says equal, or an ordered container
    // would keep two spellings of one path.
    EXPECT_EQ(compare_paths(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
  }
}

TEST(Paths, OrderIsComponentWise) {
  // Raw text would put "/a-b" first ('-' < '/').
  EXPECT_LT(compare_paths("/a/b", "/a-b"), 0);
  EXPECT_LT(compare_paths("/a", "/a/b"), 0);
  EXPECT_GT(compare_paths("/b", "/a/z"), 0);
  // Four spellings go in and three stay, since "/a/b/" and "/a//b" are the same path.
  PathSet set{"/a-b", "/a/b/", "/a//b", "/a"};
  ASSERT_EQ(set.size(), 3u);
  auto it = set.begin();
  EXPECT_EQ(*it++, "/a");
  // Compared by components because either spelling of the duplicate would do.
  EXPECT_TRUE(paths_equal(*it++, "/a/b"));
  EXPECT_EQ(*it++, "/a-b");
  EXPECT_EQ(set.count("/a/./b"), 1u);
}

TEST(Paths, ParentFileNameJoinAndPrefix) {
  EXPECT_EQ(path_parent("/a/b/"), "/a");
  EXPECT_EQ(path_parent("/a"), "/");
  // A lone relative name has an empty parent; having no parent at all is the answer for "/" and
  // "".
  EXPECT_EQ(path_parent("a"), "");
  EXPECT_EQ(path_parent("/"), std::nullopt);
  EXPECT_EQ(path_parent(""), std::nullopt);
  // ".." is cut off like any last component here, yet it does not count as a file name.
  EXPECT_EQ(path_parent("/a/.."), "/a");
  EXPECT_EQ(path_file_name("/a/b/"), "b");
  EXPECT_EQ(path_file_name("/a/.."), std::nullopt);
  EXPECT_EQ(path_file_name("/"), std::nullopt);
  EXPECT_EQ(path_join("/a", "b"), "/a/b");
  EXPECT_EQ(path_join("/a/", "b"), "/a/b");
  EXPECT_EQ(path_join("/a", "/x"), "/x");
  EXPECT_EQ(path_join("", "b"), "b");
  EXPECT_EQ(path_join("/m", ""), "/m/");
  EXPECT_TRUE(path_starts_with("/h/u/src", "/h/u"));
  EXPECT_TRUE(path_starts_with("/h/u/", "/h/u"));
  // "/h/user" begins with the text "/h/u", but its second component is "user", not "u".
  EXPECT_FALSE(path_starts_with("/h/user", "/h/u"));
  EXPECT_FALSE(path_starts_with("/h", "/h/u"));
  EXPECT_TRUE(path_starts_with("/anything", "/"));
}

TEST(Paths, CanonicalOrGivenFallsBackToTheText) {
  setups_test::TempFolder tmp;
  // The temporary folder may itself be reached through a link, so the expected result is built on
  // its resolved form.
  auto real = canonicalize(tmp.path);
  ASSERT_TRUE(real);
  ::mkdir((tmp / "d").c_str(), 0755);
  ASSERT_EQ(::symlink("d", (tmp / "l").c_str()), 0);
  EXPECT_EQ(canonical_or_given(tmp / "l/../l"), *real + "/d");
  EXPECT_EQ(canonical_or_given(tmp / "missing/x"), tmp / "missing/x");
  EXPECT_EQ(canonical_or_given(""), "");
}

TEST(Paths, SafeReadRefusesWhatIsNotARegularFile) {
  setups_test::TempFolder tmp;
  setups_test::write_text(tmp / "f", "text");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ::mkdir((tmp / "dir").c_str(), 0755);

  auto ok = read_file_safely(tmp / "f");
  ASSERT_TRUE(ok.bytes);
  EXPECT_EQ(*ok.bytes, "text");

  auto missing = read_file_safely(tmp / "none");
  EXPECT_FALSE(missing.bytes);
  EXPECT_TRUE(missing.failure.not_found);
  EXPECT_EQ(missing.failure.message, "No such file or directory (os error 2)");

  auto dir = read_file_safely(tmp / "dir");
  EXPECT_FALSE(dir.bytes);
  EXPECT_FALSE(dir.failure.not_found);
  EXPECT_EQ(dir.failure.message, "Is a directory (os error 21)");

  // Would block for ever with a plain blocking open.
  auto fifo = read_file_safely(tmp / "fifo");
  EXPECT_FALSE(fifo.bytes);
  EXPECT_FALSE(fifo.failure.not_found);
}

TEST(Paths, SafeReadRefusesHugeFilesAndPathsHoldingNul) {
  setups_test::TempFolder tmp;
  setups_test::write_text(tmp / "f", "text");
  // Sparse: the claimed size alone refuses it, nothing is read.
  setups_test::write_text(tmp / "huge", "");
  // One byte above 64 MiB: 67108864 + 1.
  ASSERT_EQ(::truncate((tmp / "huge").c_str(), (64 << 20) + 1), 0);
  auto huge = read_file_safely(tmp / "huge");
  EXPECT_FALSE(huge.bytes);
  EXPECT_EQ(huge.failure.message, "File too large (os error 27)");

  // The kernel would see only the path of "f".
  auto nul = read_file_safely(tmp / "f" + std::string(1, '\0') + "x");
  EXPECT_FALSE(nul.bytes);
  EXPECT_FALSE(nul.failure.not_found);
  EXPECT_EQ(nul.failure.message, "Invalid argument (os error 22)");
}

}  // namespace
}  // namespace pebbbblers
