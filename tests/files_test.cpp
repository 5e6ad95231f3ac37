#include "app/setups/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using setups_test::TempFolder;
using setups_test::write_text;
using Json = nlohmann::ordered_json;

const SettingsReadError& error_of(const SettingsRead& read) { return std::get<SettingsReadError>(read); }

TEST(SettingsFiles, ParseSetupFileOutcomes) {
  TempFolder tmp;
  auto missing = parse_setup_file(tmp / "none/pebblers.json");
  ASSERT_TRUE(std::holds_alternative<SettingsLayer>(missing));
  EXPECT_EQ(std::get<SettingsLayer>(missing), SettingsLayer{});

  ::mkdir((tmp / "dir").c_str(), 0755);
  auto dir = parse_setup_file(tmp / "dir");
  EXPECT_EQ(error_of(dir).kind, SettingsReadErrorKind::Unreadable);
  EXPECT_EQ(error_of(dir).message, "Is a directory (os error 21)");

  write_text(tmp / "latin1.json", "{\"profile\": \"caf\xE9\"}");
  EXPECT_EQ(error_of(parse_setup_file(tmp / "latin1.json")).kind, SettingsReadErrorKind::Unreadable);
  EXPECT_EQ(error_of(parse_setup_file(tmp / "latin1.json")).message, "stream did not contain valid UTF-8");

  write_text(tmp / "open.json", "{");
  auto open = parse_setup_file(tmp / "open.json");
  EXPECT_EQ(error_of(open).kind, SettingsReadErrorKind::InvalidJson);
  EXPECT_EQ(error_of(open).message, "EOF while parsing an object at line 1 column 1");

  // Out-of-range numbers and deep nesting are refused, not thrown.
  write_text(tmp / "huge.json", "{\"pester\": {\"nudgeAfterSec\": 1e400}}");
  EXPECT_EQ(error_of(parse_setup_file(tmp / "huge.json")).kind, SettingsReadErrorKind::InvalidJson);
  write_text(tmp / "deep.json", "{\"a\": " + std::string(5000, '[') + std::string(5000, ']') + "}");
  EXPECT_EQ(error_of(parse_setup_file(tmp / "deep.json")).kind, SettingsReadErrorKind::InvalidJson);

  write_text(tmp / "list.json", "[1, 2]");
  EXPECT_EQ(error_of(parse_setup_file(tmp / "list.json")).kind, SettingsReadErrorKind::InvalidJson);
  EXPECT_EQ(error_of(parse_setup_file(tmp / "list.json")).message, "expected an object");

  write_text(tmp / "good.json", R"({"z": 1, "pebbler": {"size": "S"}, "sound": "loud", "a": 2})");
  auto good = std::get<SettingsLayer>(parse_setup_file(tmp / "good.json"));
  EXPECT_TRUE(good.found);
  EXPECT_EQ(good.patch.size, Size::S);
  EXPECT_EQ(good.warnings, std::vector<std::string>{"sound: expected true or false"});
  EXPECT_EQ(good.object.dump(), R"({"z":1,"pebbler":{"size":"S"},"sound":"loud","a":2})");

  // A FIFO in a settings file's place must not block the reader.
  ASSERT_EQ(::mkfifo((tmp / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(error_of(parse_setup_file(tmp / "fifo.json")).kind, SettingsReadErrorKind::Unreadable);
}

TEST(SettingsFiles, KeysNothingReadsAreLoggedOncePerFile) {
  TempFolder tmp;
  const std::string file = tmp / "setup/pebblers.json", other = tmp / "other/pebblers.json";
  auto read_logging = [](const std::string& path) {
    testing::internal::CaptureStderr();
    auto read = parse_setup_file(path);
    EXPECT_TRUE(std::holds_alternative<SettingsLayer>(read));
    return testing::internal::GetCapturedStderr();
  };
  write_text(file, R"({"color": "#112233", "pebbler": {"size": "S", "colour": "#445566"}})");
  EXPECT_EQ(read_logging(file), "[pebblers] " + file +
                                    ": not understood, so ignored: color (it belongs under \"pebbler\"), pebbler.colour\n");
  // Read again after a change that kept them, under another spelling too: nothing new to say.
  write_text(file, R"({"color": "#112233", "pebbler": {"size": "M", "colour": "#445566"}})");
  EXPECT_EQ(read_logging(file), "");
  EXPECT_EQ(read_logging(tmp.path + "//setup/./pebblers.json"), "");
  // Each file for itself.
  write_text(other, R"({"color": "#112233"})");
  EXPECT_EQ(read_logging(other), "[pebblers] " + other + ": not understood, so ignored: color (it belongs under \"pebbler\")\n");
  // A different list is told again; a fixed file is quiet, and the same mistake later is told again.
  write_text(file, R"({"pebbler": {"colour": "#445566"}})");
  EXPECT_EQ(read_logging(file), "[pebblers] " + file + ": not understood, so ignored: pebbler.colour\n");
  write_text(file, R"({"pebbler": {"color": "#445566"}})");
  EXPECT_EQ(read_logging(file), "");
  write_text(file, R"({"pebbler": {"colour": "#445566"}})");
  EXPECT_EQ(read_logging(file), "[pebblers] " + file + ": not understood, so ignored: pebbler.colour\n");
  // The defaults file is read the same way.
  write_text(tmp / "defaults.json", R"({"size": "L"})");
  testing::internal::CaptureStderr();
  parse_defaults_file(tmp / "defaults.json");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[pebblers] " + (tmp / "defaults.json") + ": not understood, so ignored: size (it belongs under \"pebbler\")\n");
}

TEST(SettingsFiles, DefaultsFileUsesTheScopeRules) {
  TempFolder tmp;
  write_text(tmp / "defaults.json", R"({"profile": "x", "sound": true})");
  auto layer = std::get<SettingsLayer>(parse_defaults_file(tmp / "defaults.json"));
  EXPECT_FALSE(layer.patch.profile);
  EXPECT_EQ(layer.patch.sound, true);
  EXPECT_EQ(layer.warnings, std::vector<std::string>{"profile: only a setup has a name, so it is ignored here"});
  EXPECT_EQ(layer.object["profile"], "x");
  EXPECT_EQ(std::get<SettingsLayer>(parse_defaults_file(tmp / "missing.json")), SettingsLayer{});
}

TEST(CachedReads, ReadOncePerMarkAndKeepLastGoodLayer) {
  TempFolder tmp;
  const std::string file = tmp / "setup/pebblers.json";
  write_text(file, R"({"pebbler": {"color": "#112233"}})");
  PathMap<CachedFile> cache;
  PathSet changed;
  int reads = 0;
  SettingsFileParser counting = [&](const std::string& p) {
    ++reads;
    return parse_setup_file(p);
  };

  auto first = read_json_cached(cache, changed, file, counting);
  EXPECT_EQ(first.layer.patch.color, "#112233");
  EXPECT_FALSE(first.problem);

  // Changed on disk but not marked: the cache answers.
  write_text(file, "{");
  auto again = read_json_cached(cache, changed, tmp.path + "//setup/./pebblers.json", counting);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(again, first);

  // Marked (under another spelling): read again, broken, last good colour kept.
  changed.insert(file + "/");
  auto broken = read_json_cached(cache, changed, file, counting);
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(broken.layer.patch.color, "#112233");
  ASSERT_TRUE(broken.problem);
  EXPECT_TRUE(broken.problem->starts_with("is not valid JSON: ")) << *broken.problem;
  EXPECT_TRUE(broken.problem->ends_with(" at line 1 column 1")) << *broken.problem;
  // A broken file is not retried without a new mark.
  EXPECT_EQ(read_json_cached(cache, changed, file, counting), broken);
  EXPECT_EQ(reads, 2);

  write_text(file, R"({"pebbler": {"color": "#445566"}})");
  changed.insert(file);
  auto fixed = read_json_cached(cache, changed, file, counting);
  EXPECT_EQ(fixed.layer.patch.color, "#445566");
  EXPECT_FALSE(fixed.problem);
  ASSERT_EQ(cache.size(), 1u);
  // Mutating the copy leaves the cache alone.
  fixed.layer.patch.color = "#000000";
  EXPECT_EQ(cache.begin()->second.layer.patch.color, "#445566");
}

TEST(CachedReads, FirstReadFailuresAndMarksOfUncachedPaths) {
  TempFolder tmp;
  PathMap<CachedFile> cache;
  PathSet changed;
  write_text(tmp / "list.json", "[1, 2]");
  auto list = read_json_cached(cache, changed, tmp / "list.json", parse_setup_file);
  EXPECT_EQ(list.layer, SettingsLayer{});
  EXPECT_EQ(list.problem, "is not valid JSON: expected an object");

  ::mkdir((tmp / "dir").c_str(), 0755);
  auto dir = read_json_cached(cache, changed, tmp / "dir", parse_setup_file);
  EXPECT_EQ(dir.problem, "could not be read: Is a directory (os error 21)");

  changed.insert(tmp / "missing.json");
  changed.insert(tmp / "other.json");
  auto missing = read_json_cached(cache, changed, tmp / "missing.json", parse_setup_file);
  EXPECT_EQ(missing, CachedFile{});
  EXPECT_EQ(changed, PathSet{tmp / "other.json"});
}

TEST(CachedReads, DefaultsNeedAConfigFolder) {
  TempFolder tmp;
  PathMap<CachedFile> cache;
  PathSet changed{tmp / "defaults.json"};
  EXPECT_EQ(read_defaults(std::nullopt, cache, changed), CachedFile{});
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(changed.size(), 1u);

  write_text(tmp / "defaults.json", R"({"profile": "x", "pebbler": {"size": "L"}})");
  auto d = read_defaults(tmp.path, cache, changed);
  EXPECT_EQ(d.layer.patch.size, Size::L);
  EXPECT_FALSE(d.layer.patch.profile);
  EXPECT_EQ(d.layer.warnings, std::vector<std::string>{"profile: only a setup has a name, so it is ignored here"});
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(cache.count(tmp / "defaults.json"), 1u);
}

// A home folder with a project tree and a linked worktree:
//   H/.pebblers.json, H/src/.pebblers.json, H/src/app/lib
//   H/main/.git/ (with worktrees/wt/commondir "../.."), H/main/sub, H/wt/.git -> gitdir, H/wt/sub
struct ProjectTree {
  TempFolder tmp;
  std::string home;
  ProjectTree() {
    home = *canonicalize(tmp.path) + "/home/u";
    write_text(home + "/.pebblers.json", "{}");
    write_text(home + "/src/.pebblers.json", "{}");
    std::filesystem::create_directories(home + "/src/app/lib");
    std::filesystem::create_directories(home + "/main/sub");
    std::filesystem::create_directories(home + "/wt/sub");
    write_text(home + "/main/.git/worktrees/wt/commondir", "../..\n");
    write_text(home + "/wt/.git", "gitdir: " + home + "/main/.git/worktrees/wt\n");
  }
};

TEST(ProjectFiles, NearestFileUpToTheHomeFolderWins) {
  ProjectTree t;
  EXPECT_EQ(find_project_file(t.home + "/src/app/lib", t.home), t.home + "/src/.pebblers.json");
  EXPECT_EQ(find_project_file(t.home + "/src/app/lib/", t.home + "/"), t.home + "/src/.pebblers.json");
  EXPECT_EQ(find_project_file(t.home + "/other", t.home), std::nullopt);  // missing folder
  std::filesystem::create_directories(t.home + "/other");
  EXPECT_EQ(find_project_file(t.home + "/other", t.home), t.home + "/.pebblers.json");
  EXPECT_EQ(find_project_file(t.home, t.home), t.home + "/.pebblers.json");

  // Outside the home folder, and without a usable home folder: never.
  const std::string outside = *canonicalize(t.tmp.path) + "/x";
  write_text(outside + "/.pebblers.json", "{}");
  EXPECT_EQ(find_project_file(outside, t.home), std::nullopt);
  EXPECT_EQ(find_project_file(t.home + "/src", ""), std::nullopt);
  EXPECT_EQ(find_project_file(t.home + "/src", t.home + "/gone"), std::nullopt);

  // A folder in the file's place is passed over; a link to a file counts.
  std::filesystem::create_directories(t.home + "/src/app/.pebblers.json");
  EXPECT_EQ(find_project_file(t.home + "/src/app/lib", t.home), t.home + "/src/.pebblers.json");
  ::symlink((t.home + "/src/.pebblers.json").c_str(), (t.home + "/src/app/lib/.pebblers.json").c_str());
  EXPECT_EQ(find_project_file(t.home + "/src/app/lib", t.home), t.home + "/src/app/lib/.pebblers.json");
  // A FIFO is not a regular file.
  ::mkfifo((t.home + "/other/.pebblers.json").c_str(), 0600);
  EXPECT_EQ(find_project_file(t.home + "/other", t.home), t.home + "/.pebblers.json");
}

TEST(ProjectFiles, LinkedWorktreeSearchesItsMainCheckout) {
  ProjectTree t;
  write_text(t.home + "/main/sub/.pebblers.json", "{}");
  write_text(t.home + "/wt/sub/.pebblers.json", "{}");  // never seen: the main checkout decides
  EXPECT_EQ(worktree_main_folder(t.home + "/wt/sub", t.home), t.home + "/main/sub");
  EXPECT_TRUE(paths_equal(*worktree_main_folder(t.home + "/wt", t.home), t.home + "/main"));
  EXPECT_EQ(find_project_file(t.home + "/wt/sub", t.home), t.home + "/main/sub/.pebblers.json");
  EXPECT_EQ(project_folder_key(t.home + "/wt/sub", t.home), t.home + "/main/sub");
  // An ordinary checkout (a .git folder) is itself.
  EXPECT_EQ(worktree_main_folder(t.home + "/main/sub", t.home), std::nullopt);
  EXPECT_EQ(project_folder_key(t.home + "/main/sub", t.home), t.home + "/main/sub");
  EXPECT_EQ(project_folder_key(t.home + "/no/such", t.home), t.home + "/no/such");

  // A relative gitdir is taken from the .git file's folder.
  write_text(t.home + "/wt/.git", "  gitdir:   ../main/.git/worktrees/wt  \n");
  EXPECT_EQ(worktree_main_folder(t.home + "/wt/sub", t.home), t.home + "/main/sub");
}

TEST(ProjectFiles, BrokenWorktreesFallBackToTheFolder) {
  struct Case {
    const char* what;
    std::function<void(const std::string& home)> spoil;
  } cases[] = {
      {"no gitdir", [](const std::string& h) { write_text(h + "/wt/.git", "worktree " + h + "/main\n"); }},
      {"missing commondir", [](const std::string& h) { ::unlink((h + "/main/.git/worktrees/wt/commondir").c_str()); }},
      {"common folder not named .git",
       [](const std::string& h) { write_text(h + "/main/.git/worktrees/wt/commondir", ".\n"); }},
      {"oversized .git file",
       [](const std::string& h) {
         write_text(h + "/wt/.git", "gitdir: " + h + "/main/.git/worktrees/wt" + std::string(70000, ' '));
       }},
      {"main checkout outside home", [](const std::string& h) {
         std::filesystem::create_directories(h + "/../elsewhere/.git/worktrees/wt");
         write_text(h + "/../elsewhere/.git/worktrees/wt/commondir", "../..");
         write_text(h + "/wt/.git", "gitdir: " + h + "/../elsewhere/.git/worktrees/wt");
       }},
  };
  for (const auto& c : cases) {
    ProjectTree t;
    write_text(t.home + "/wt/sub/.pebblers.json", "{}");
    c.spoil(t.home);
    EXPECT_EQ(worktree_main_folder(t.home + "/wt/sub", t.home), std::nullopt) << c.what;
    EXPECT_EQ(find_project_file(t.home + "/wt/sub", t.home), t.home + "/wt/sub/.pebblers.json") << c.what;
    EXPECT_EQ(project_folder_key(t.home + "/wt/sub", t.home), t.home + "/wt/sub") << c.what;
  }
}

TEST(ProjectFiles, RefreshSearchesAgainWhereTheChangedFileMatters) {
  ProjectTree t;
  std::filesystem::create_directories(t.home + "/other");
  std::filesystem::create_directories(t.home + "/src/app/deep");
  const std::string outside = *canonicalize(t.tmp.path) + "/x";
  std::filesystem::create_directories(outside);
  ProjectLookups lookups;
  auto look = [&](const std::string& w) {
    return lookups[{"/setup", w}] = find_project_file(w, t.home);
  };
  look(t.home + "/src/app/lib");
  look(t.home + "/other");
  look(outside);
  EXPECT_EQ((lookups[{"/setup", outside}]), std::nullopt);

  // The file a lookup found is removed: that lookup searches again.
  ::unlink((t.home + "/src/.pebblers.json").c_str());
  refresh_project_lookups(lookups, t.home, t.home + "/src/.pebblers.json");
  EXPECT_EQ((lookups[{"/setup", t.home + "/src/app/lib"}]), t.home + "/.pebblers.json");
  EXPECT_EQ((lookups[{"/setup", t.home + "/other"}]), t.home + "/.pebblers.json");

  // A nearer file is created: lookups below its folder take it, others keep theirs.
  write_text(t.home + "/src/app/.pebblers.json", "{}");
  refresh_project_lookups(lookups, t.home, t.home + "/src/app/.pebblers.json");
  EXPECT_EQ((lookups[{"/setup", t.home + "/src/app/lib"}]), t.home + "/src/app/.pebblers.json");
  EXPECT_EQ((lookups[{"/setup", t.home + "/other"}]), t.home + "/.pebblers.json");
  EXPECT_EQ((lookups[{"/setup", outside}]), std::nullopt);

  // The same for a worktree, whose search runs in the main checkout.
  look(t.home + "/wt/sub");
  EXPECT_EQ((lookups[{"/setup", t.home + "/wt/sub"}]), t.home + "/.pebblers.json");
  write_text(t.home + "/main/.pebblers.json", "{}");
  refresh_project_lookups(lookups, t.home, t.home + "/main/.pebblers.json");
  EXPECT_EQ((lookups[{"/setup", t.home + "/wt/sub"}]), t.home + "/main/.pebblers.json");
}

}  // namespace
}  // namespace pebbbblers
