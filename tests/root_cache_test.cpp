#include "app/repo/root_cache.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/git_fixture.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using setups_test::TempFolder;

struct RootCacheTest : ::testing::Test {
  TempFolder tmp;
  RepoCache cache;
  GitLog log;
  GitRunner git = log.runner();
  MonoTime t0 = MonoTime() + 1000h;

  std::optional<std::string> root(const std::string& folder, std::chrono::seconds after = 0s) {
    return cached_repo_root(cache, folder, t0 + after, git);
  }
};

TEST_F(RootCacheTest, FoldersOfOneRepository) {
  GitRepo repo(tmp / "repo");
  std::filesystem::create_directories(repo / "src/deep");
  ASSERT_EQ(::symlink((repo / "src").c_str(), (tmp / "link").c_str()), 0);

  EXPECT_EQ(root(repo / "src"), repo.path());
  // The same folder through a link, or spelled with extra separators, is one entry.
  EXPECT_EQ(root(tmp / "link"), repo.path());
  EXPECT_EQ(root(repo.path() + "//src/./"), repo.path());
  EXPECT_EQ(log.count(), 1u);
  // Another folder of the repository is an entry of its own with the same root.
  EXPECT_EQ(root(repo / "src/deep"), repo.path());
  EXPECT_EQ(log.count(), 2u);
  EXPECT_EQ(cache.roots.size(), 2u);
}

TEST_F(RootCacheTest, TheRootIsCanonicalEvenThroughALinkedRepository) {
  GitRepo repo(tmp / "real");
  ASSERT_EQ(::symlink(repo.path().c_str(), (tmp / "alias").c_str()), 0);
  EXPECT_EQ(root(tmp / "alias"), repo.path());
}

TEST_F(RootCacheTest, AFailedLookupIsRetriedOnceItIsSixtySecondsOld) {
  std::string outside = tmp / "plain";
  std::filesystem::create_directories(outside);
  EXPECT_EQ(root(outside), std::nullopt);
  EXPECT_EQ(root(outside, 59s), std::nullopt);
  EXPECT_EQ(log.count(), 1u);
  // Meanwhile it became a repository: the retry finds it.
  GitRepo repo(outside);
  EXPECT_EQ(root(outside, 60s), repo.path());
  EXPECT_EQ(log.count(), 2u);
}

TEST_F(RootCacheTest, AnEntryNoLookupFoundForTenMinutesGoes) {
  GitRepo repo(tmp / "repo");
  EXPECT_EQ(root(repo.path()), repo.path());
  // Found again at 599 s: it stays another ten minutes from then.
  EXPECT_EQ(root(repo.path(), 599s), repo.path());
  EXPECT_EQ(root(repo.path(), 1198s), repo.path());
  EXPECT_EQ(log.count(), 1u);
  // Another folder's lookup sweeps it exactly 600 s after its last use.
  root(tmp.path, 1798s);
  EXPECT_EQ(cache.roots.count(repo.path()), 0u);
  EXPECT_EQ(root(repo.path(), 1798s), repo.path());
  EXPECT_EQ(log.count(), 3u);
}

TEST_F(RootCacheTest, FoldersThatAreGoneEmptyOrRelative) {
  std::string gone = tmp / "gone/away";
  EXPECT_EQ(root(gone), std::nullopt);
  EXPECT_EQ(cache.roots.count(gone), 1u);
  EXPECT_EQ(log.count(), 1u);
  // These would read the repository of the app's own folder; git never runs.
  EXPECT_EQ(root(""), std::nullopt);
  EXPECT_EQ(root("relative/folder"), std::nullopt);
  EXPECT_EQ(root("."), std::nullopt);
  EXPECT_EQ(log.count(), 1u);
  EXPECT_EQ(cache.roots.size(), 1u);
}

TEST_F(RootCacheTest, GitAnswersThatGiveNoRoot) {
  struct Case {
    GitOutput answer;
  } cases[] = {{GitOutput::failed()}, {GitOutput::exit_code(128)}, {GitOutput::ok("")},
               {GitOutput::ok("/no/such/folder")}};
  for (const auto& c : cases) {
    RepoCache fresh;
    GitRunner fixed = [&](const std::string&, const std::vector<std::string>&) { return c.answer; };
    EXPECT_EQ(cached_repo_root(fresh, tmp.path, t0, fixed), std::nullopt);
    EXPECT_EQ(fresh.roots.size(), 1u);
  }
}

TEST(TallyDue, OnePerRootInAnyThreeSeconds) {
  RepoCache cache;
  MonoTime t = MonoTime() + 1000h;
  EXPECT_TRUE(tally_due(cache, "/r", t));
  EXPECT_FALSE(tally_due(cache, "/r", t));
  EXPECT_FALSE(tally_due(cache, "/r/", t + 2999ms));
  EXPECT_TRUE(tally_due(cache, "/other", t + 2999ms));
  // A stamp exactly 3 s old is swept.
  EXPECT_TRUE(tally_due(cache, "/r", t + 3s));
  // The stamp of /other (2.999 s) is 3 s old by now and goes.
  EXPECT_FALSE(tally_due(cache, "/r", t + 5999ms));
  EXPECT_EQ(cache.tallied.size(), 1u);
}

TEST(PathKeys, EqualPathsHashAlike) {
  PathHash h;
  PathEqual eq;
  const char* same[][2] = {{"/a/b", "/a//b/"}, {"/a/./b", "/a/b"}, {"/", "//"}};
  for (const auto& p : same) {
    EXPECT_TRUE(eq(p[0], p[1])) << p[0];
    EXPECT_EQ(h(p[0]), h(p[1])) << p[0];
  }
  EXPECT_FALSE(eq("/a/b", "/a-b"));
  EXPECT_FALSE(eq("/a/b", "/a/b/.."));
}

}  // namespace
}  // namespace pebbbblers
