/*
 * Tests how many lines a branch adds and removes against the branch it left. The text parsers run
 * on literal strings and the commit counter on a fake GitRunner; the rest builds real repositories
 * in a temporary folder and calls branch_tally(). Its git commands go through log.runner(), so a
 * test can check the reading and also which commands ran and how often. Readings give insertions
 * first, then deletions, and std::nullopt means there is no reading.
 */
#include "app/repo/branch_tally.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/git_fixture.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using namespace testing_support;
using setups_test::read_text;
using setups_test::TempFolder;
using Args = std::vector<std::string>;

// A count is the word just before one that names insertions or deletions, and a side that is
// missing or not a number stays 0. The largest 32-bit value, 4294967295, is kept; one more does
// not fit and gives 0, not the maximum.
TEST(ParseShortstat, GitSummaryLines) {
  struct Case {
    const char* text;
    std::uint32_t insertions, deletions;
  } cases[] = {
      {"3 files changed, 10 insertions(+), 2 deletions(-)", 10, 2},
      {"1 file changed, 1 insertion(+)", 1, 0},
      {"2 files changed, 7 deletions(-)", 0, 7},
      {"1 file changed, 0 insertions(+), 0 deletions(-)", 0, 0},
      {"", 0, 0},
      {"   \n ", 0, 0},
      {"insertions(+)", 0, 0},                 // no word before it
      {"many insertions, x deletions", 0, 0},  // not numbers
      {"+4 insertions", 4, 0},
      {"1 insertion 2 insertions", 2, 0},  // the later one stands
      {"4294967295 insertions, 4294967296 deletions", 4294967295u, 0},
      {"5\tinsertions(+),\n6  deletions(-)", 5, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_shortstat(c.text), std::make_pair(c.insertions, c.deletions)) << c.text;
  }
}

// Entries are separated by NULs, each a key, a newline and a value. Names come back sorted by byte
// and without duplicates: the four lfs keys give one lfs, and A comes before a.b. A missing value
// or final NUL does no harm, while filter.nodot has no second dot and core.filter.x.clean does not
// start with filter.
TEST(FilterDriverNames, NamesBetweenFilterAndTheLastDot) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"filter.lfs.clean\ngit-lfs clean -- %f\0filter.lfs.smudge\ngit-lfs smudge -- %f\0"
       "filter.lfs.process\ngit-lfs filter-process\0filter.lfs.required\ntrue\0"s,
       {"lfs"}},
      {"filter.a.b.smudge\nx\0filter.zz.clean\0filter.A.clean\ny\0"s, {"A", "a.b", "zz"}},
      {"filter.nodot\nx\0core.filter.x.clean\ny\0filter.=.clean\nz"s, {"="}},
      {"filter.a=b.clean\ncat\0"s, {"a=b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_driver_names(c.text), c.names) << c.text;
}

TEST(CountCommitsAhead, ListedLines) {
  std::vector<std::string> asked;
  std::string answer;
  // The fake gives the current row's answer, which it holds by reference, and records the third
  // argument, the commit range. at() throws if the command has fewer words.
  GitRunner fake = [&](const std::string&, const Args& args) {
    asked.push_back(args.at(2));
    return GitOutput::ok(answer);
  };
  struct Case {
    const char* line;
    const char* answer;
    std::optional<BranchCandidate> want;
  } cases[] = {
      {"refs/heads/main", "2", BranchCandidate{"main", "refs/heads/main", 2, false}},
      {"  refs/remotes/origin/dev\r", "+7", BranchCandidate{"origin/dev", "refs/remotes/origin/dev", 7, true}},
      {"refs/heads/", "0", BranchCandidate{"", "refs/heads/", 0, false}},
      {"refs/remotes/origin/HEAD", "0", std::nullopt},
      {"refs/tags/v1", "0", std::nullopt},
      {"refs/heads/x", "", std::nullopt},
      {"refs/heads/x", "3 commits", std::nullopt},
      {"refs/heads/x", "-1", std::nullopt},
      {"refs/heads/x", "4294967296", std::nullopt},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    EXPECT_EQ(count_commits_ahead("/r", c.line, fake), c.want) << c.line << " / " << c.answer;
  }
  // Refs that can never be candidates are not counted at all.
  EXPECT_EQ(asked, (std::vector<std::string>{"refs/heads/main..HEAD", "refs/remotes/origin/dev..HEAD",
                                             "refs/heads/..HEAD", "refs/heads/x..HEAD", "refs/heads/x..HEAD",
                                             "refs/heads/x..HEAD", "refs/heads/x..HEAD"}));
  // A failing git gives no candidate; treating it as 0 commits ahead would make this ref look like
  // the closest one.
  GitRunner failing = [](const std::string&, const Args&) { return GitOutput::exit_code(128); };
  EXPECT_EQ(count_commits_ahead("/r", "refs/heads/main", failing), std::nullopt);
}

// Each test gets its own folder and log. Only commands run through log.runner() are logged, so the
// git calls made through GitRepo during setup do not affect the counts.
struct BranchTallyTest : ::testing::Test {
  TempFolder tmp;
  GitLog log;

  std::optional<BranchReading> tally(const std::string& root) { return branch_tally(root, log.runner()); }

  // The arguments of the command that began with `word`.
  Args command(const std::string& word) {
    for (const auto& c : log.commands) {
      for (const auto& a : c) {
        // Skips the -c options and their filter settings in front of the subcommand. The first
        // other word decides, so an argument further on, such as a ref, is never taken for the
        // command.
        if (a == "-c" || a.rfind("filter.", 0) == 0) continue;
        if (a == word) return c;
        break;
      }
    }
    return {};
  }

  // main with a 20-line file, then feature with two commits on top.
  GitRepo feature_repo() {
    GitRepo repo(tmp / "repo");
    repo.write("notes.txt", numbered_lines(20));
    repo.commit("start");
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("notes.txt", numbered_lines(20) + "added 1\nadded 2\n");
    repo.commit("two more");
    // substr(7) cuts off the first line with its newline, and "changed 1" takes its place. Against
    // main that is one line removed and four added ("changed 1" and "added 1" to "added 3"), the
    // {4, 1} that later tests start from.
    repo.write("notes.txt", "changed 1\n" + numbered_lines(20).substr(7) + "added 1\nadded 2\nadded 3\n");
    repo.commit("one changed, one more");
    return repo;
  }
};

TEST_F(BranchTallyTest, DetachedHeadGivesNothingAfterOneCommand) {
  GitRepo repo = feature_repo();
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(tally(repo.path()), std::nullopt);
  EXPECT_EQ(log.count(), 1u);
}

TEST_F(BranchTallyTest, TheBranchTheRemoteDefaultNamesGivesNothingAfterTwoCommands) {
  GitRepo repo(tmp / "repo");
  repo.write("a", "1\n");
  repo.commit();
  repo.write("a", "1\n2\n");
  repo.commit();
  // origin/main stays one commit behind, so a tally here would be {1, 0}. Nothing comes back
  // because main is the default branch itself, not because there is no difference.
  repo.git({"update-ref", "refs/remotes/origin/main", "HEAD~1"});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  EXPECT_EQ(tally(repo.path()), std::nullopt);
  EXPECT_EQ(log.count(), 2u);
}

TEST_F(BranchTallyTest, FeatureBranchCountsAgainstTheLocalBranchItLeft) {
  GitRepo repo = feature_repo();
  // origin/main sits where main does: a tie at two commits ahead, and the local one wins.
  repo.git({"update-ref", "refs/remotes/origin/main", "main"});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  EXPECT_EQ(tally(repo.path()), (BranchReading{4, 1}));
  EXPECT_EQ(command("merge-base"), (Args{"merge-base", "HEAD", "refs/heads/main"}));
  EXPECT_EQ(log.count("rev-list"), 3u);  // feature itself, main, origin/main; never origin/HEAD
}

TEST_F(BranchTallyTest, WithoutAnOriginTheTallyGoesOn) {
  GitRepo repo = feature_repo();
  EXPECT_EQ(tally(repo.path()), (BranchReading{4, 1}));
  // feature left main directly, so the merge base is main's tip. The diff names that one commit
  // and no second, which makes git compare it with the working tree.
  std::string base = repo.git({"rev-parse", "main"});
  // No filter keys: no "-c" before the counting run, and the pathspec is there.
  EXPECT_EQ(command("diff"), (Args{"diff", "--shortstat", "--no-ext-diff", "--no-textconv", base, "--",
                                   ":(exclude,attr:filter=lfs)"}));
  EXPECT_EQ(log.count(), 8u);
}

TEST_F(BranchTallyTest, WorkingTreeEditsCountAndUntrackedFilesDoNot) {
  GitRepo repo = feature_repo();
  repo.write("untracked.txt", numbered_lines(50));
  repo.write("notes.txt", read_text(repo / "notes.txt") + "uncommitted\n");
  EXPECT_EQ(tally(repo.path()), (BranchReading{5, 1}));
  // Staged but not committed counts too.
  repo.git({"add", "untracked.txt"});
  EXPECT_EQ(tally(repo.path()), (BranchReading{55, 1}));
}

TEST_F(BranchTallyTest, OnlyTheBranchsOwnRemoteCopiesGiveNothing) {
  GitRepo repo(tmp / "repo", "feature");
  repo.write("a", "1\n");
  repo.commit();
  repo.write("a", "1\n2\n");
  repo.commit();
  repo.git({"update-ref", "refs/remotes/origin/feature", "HEAD~1"});
  // Both remotes hold an older feature. If either served as a base, the reading would be {1, 0}.
  repo.git({"update-ref", "refs/remotes/upstream/feature", "HEAD~1"});
  EXPECT_EQ(tally(repo.path()), std::nullopt);
  EXPECT_EQ(log.count("merge-base"), 0u);
}

TEST_F(BranchTallyTest, OnlyTheTenMostRecentlyCommittedRefsCount) {
  GitRepo repo(tmp / "repo");
  repo.write("a", numbered_lines(3));
  repo.commit("base");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("a", numbered_lines(4));
  repo.commit("c1");
  for (int i = 0; i < 10; ++i) repo.git({"branch", "recent" + std::to_string(i)});
  // "near" is one commit behind HEAD, but its commit is dated long ago.
  repo.write("a", numbered_lines(5));
  repo.git({"add", "-A"});
  // commit-tree makes a commit from this tree without moving a branch, so near can be built by
  // hand with dates of its own.
  std::string tree = repo.git({"write-tree"});
  ChildCommand c;
  c.program = "git";
  c.args = {"-C", repo.path(), "commit-tree", tree, "-p", "HEAD", "-m", "old"};
  // The @ makes git read the number as Unix seconds.
  c.env = {{"GIT_COMMITTER_DATE", "@1000000000 +0000"}, {"GIT_AUTHOR_DATE", "@1000000000 +0000"}};
  auto made = run_child(c);
  ASSERT_TRUE(made.ok() && made->success());
  std::string near(utf8::trim(made->out));
  repo.git({"update-ref", "refs/heads/near", near});
  repo.git({"reset", "-q", "--hard", near});
  repo.write("a", numbered_lines(6));
  repo.commit("c3");
  // Listed: feature and the ten recent ones; near (one ahead) and main fall off.
  auto reading = tally(repo.path());
  EXPECT_EQ(log.count("rev-list"), 10u);
  // All the recent branches point at c1, where the file has 4 lines, and it now has 6, hence 2.
  // near is only one commit behind and would give {1, 0}.
  EXPECT_EQ(reading, (BranchReading{2, 0}));
  Args base = command("merge-base");
  ASSERT_EQ(base.size(), 3u);
  EXPECT_EQ(base[2].rfind("refs/heads/recent", 0), 0u) << base[2];
}

TEST_F(BranchTallyTest, FilterDriversAreSwitchedOffAndLfsFilesLeftOut) {
  GitRepo repo = feature_repo();
  std::string marker = tmp / "filter-ran";
  repo.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n*.txt filter=shout\n");
  repo.git({"config", "filter.lfs.clean", "git-lfs clean -- %f"});
  repo.git({"config", "filter.lfs.smudge", "git-lfs smudge -- %f"});
  repo.git({"config", "filter.lfs.process", "git-lfs filter-process"});
  repo.git({"config", "filter.lfs.required", "true"});
  // Appends to the marker whenever git runs it and passes the content on unchanged, so an empty
  // marker shows that the tally did not start it.
  repo.git({"config", "filter.shout.clean", "echo ran >> '" + marker + "'; cat"});
  // The test's own commits may not run the lfs filter either.
  repo.git({"-c", "filter.lfs.clean=", "-c", "filter.lfs.process=", "-c", "filter.lfs.required=false", "add",
            ".gitattributes"});
  repo.git({"-c", "filter.lfs.required=false", "-c", "filter.lfs.process=", "commit", "-q", "-m", "attrs"});
  repo.write("big.bin", numbered_lines(100, "blob"));
  repo.write("notes.txt", read_text(repo / "notes.txt") + "uncommitted\n");
  // The setup's own git commands may have run the shout filter, so the marker is emptied just
  // before the tally.
  setups_test::write_text(marker, "");

  // notes.txt: 5 added, 1 removed; .gitattributes: 2 added; big.bin left out.
  EXPECT_EQ(tally(repo.path()), (BranchReading{7, 1}));
  EXPECT_EQ(read_text(marker), "");
  Args diff = command("diff");
  // Two drivers with four settings, each a -c and its value, make 16 words. The other 7 are the
  // diff command as in WithoutAnOriginTheTallyGoesOn.
  ASSERT_EQ(diff.size(), 16u + 7u);
  Args expected_options;
  for (const char* name : {"lfs", "shout"}) {
    // required=false has to go with the empty commands: git treats a required filter that has no
    // command as an error.
    for (const char* kv : {"clean=", "smudge=", "process=", "required=false"}) {
      expected_options.push_back("-c");
      expected_options.push_back(std::string("filter.") + name + "." + kv);
    }
  }
  EXPECT_EQ(Args(diff.begin(), diff.begin() + 16), expected_options);
  EXPECT_EQ(diff[16], "diff");
}

TEST_F(BranchTallyTest, AFilterNameHoldingEqualsGivesNothing) {
  GitRepo repo = feature_repo();
  // git splits a -c argument at its first equals sign, so filter.a=b.clean= would set filter.a and
  // leave this driver on. No diff may run then.
  repo.git({"config", "filter.a=b.clean", "cat"});
  EXPECT_EQ(tally(repo.path()), std::nullopt);
  EXPECT_EQ(log.count("diff"), 0u);
}

TEST_F(BranchTallyTest, RenamesBinariesAndMerges) {
  GitRepo repo(tmp / "repo");
  repo.write("old_name.txt", numbered_lines(30));
  // The explicit length 11 keeps the NUL bytes, and a NUL near the start is what makes git treat
  // the file as binary.
  repo.write("image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11) + std::string(200, '\x01'));
  repo.commit("start");
  repo.git({"checkout", "-q", "-b", "feature"});
  // A rename with one line changed counts as that one line.
  repo.git({"mv", "old_name.txt", "new_name.txt"});
  // 29 lines are the same and the last differs, so git pairs the two names and reports 1 and 1.
  // Without rename detection it would be 30 added and 30 removed.
  repo.write("new_name.txt", numbered_lines(29) + "line thirty\n");
  // A changed binary file counts no lines.
  repo.write("image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11) + std::string(300, '\x02'));
  repo.commit("rename and image");
  // main moves on and is merged into feature: the base is main's new tip.
  repo.git({"checkout", "-q", "main"});
  repo.write("other.txt", numbered_lines(10));
  repo.commit("main moves");
  repo.git({"checkout", "-q", "feature"});
  repo.git({"merge", "-q", "--no-edit", "main"});
  // Measured from the old fork point, the ten lines of other.txt would count too and give {11, 1}.
  EXPECT_EQ(tally(repo.path()), (BranchReading{1, 1}));
  EXPECT_EQ(command("merge-base"), (Args{"merge-base", "HEAD", "refs/heads/main"}));
}

TEST_F(BranchTallyTest, ALinkedWorktreeCountsItsOwnBranch) {
  GitRepo repo = feature_repo();
  repo.git({"checkout", "-q", "main"});
  repo.git({"worktree", "add", "-q", "-b", "side", tmp / "side"});
  GitRepo side = GitRepo::at(tmp / "side");
  side.write("notes.txt", read_text(side / "notes.txt") + "side 1\nside 2\nside 3\n");
  // The main checkout, on main, counts against side, which sits where main does.
  EXPECT_EQ(tally(repo.path()), (BranchReading{0, 0}));
  EXPECT_EQ(tally(side.path()), (BranchReading{3, 0}));
}

TEST_F(BranchTallyTest, ThousandsOfFilesWithAHundredChanged) {
  GitRepo repo(tmp / "repo");
  for (int i = 0; i < 3000; ++i) {
    repo.write("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt", numbered_lines(5));
  }
  repo.commit("many");
  repo.git({"checkout", "-q", "-b", "feature"});
  for (int i = 0; i < 100; ++i) {
    // Only the fifth line changes in each of the 100 files: one added and one removed per file.
    repo.write("d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt", numbered_lines(4) + "edited\n");
  }
  repo.commit("hundred");
  EXPECT_EQ(tally(repo.path()), (BranchReading{100, 100}));
}

}  // namespace
}  // namespace pebbbblers
