// Which program the hook entries run, and how a command is recognised as it.
#include "app/install/program_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "setups_fixture.hpp"

namespace pebbbblers {
namespace {

// Two conditions must hold together: the executable lies under a "/tmp/.mount_" folder, and the
// image path is absolute. Otherwise the executable itself is taken, so an image variable inherited
// from another program has no effect on an installed copy.
TEST(ProgramPath, PickTakesTheAppImageOnlyFromAMountWithAnAbsoluteImage) {
  struct Case {
    const char* exe;
    std::optional<std::string> appimage;
    const char* want;
  };
  // Named here because the cases keep bare pointers into it, so it must outlive them.
  const std::string mounted = "/tmp/.mount_AbC123/usr/bin/pebbbblers";
  const Case cases[] = {
      {mounted.c_str(), "/home/u/Pebbbblers.AppImage", "/home/u/Pebbbblers.AppImage"},
      {mounted.c_str(), std::nullopt, mounted.c_str()},
      {mounted.c_str(), "", mounted.c_str()},
      {mounted.c_str(), "Pebbbblers.AppImage", mounted.c_str()},
      {"/usr/bin/pebbbblers", "/home/u/Pebbbblers.AppImage", "/usr/bin/pebbbblers"},
      {"/tmp/.mount_/pebbbblers", "/a.AppImage", "/a.AppImage"},
      {"/tmp/.mount/pebbbblers", "/a.AppImage", "/tmp/.mount/pebbbblers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    auto picked = pick_hook_exe(Result<std::string>(std::string(c.exe)), c.appimage);
    ASSERT_TRUE(picked.ok());
    EXPECT_EQ(*picked, c.want);
  }
  // A failed lookup comes in as an error and goes out wrapped in a sentence meant for the user,
  // with the cause in brackets.
  auto failed = pick_hook_exe(Result<std::string>(make_error("Permission denied (os error 13)")), std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "Couldn't work out where Pebbbblers is running from (Permission denied (os error 13)), so there is "
            "nothing for the hooks to run.");
}

TEST(ProgramPath, TemporaryPlaces) {
  EXPECT_TRUE(app_path_problem("/Volumes/Pebbbblers/pebbbblers"));
  EXPECT_TRUE(app_path_problem("/private/var/folders/x/AppTranslocation/1/pebbbblers"));
  EXPECT_TRUE(app_path_problem("/tmp/.mount_xyz/usr/bin/pebbbblers"));
  // The path must go on below the marker folder; ending at it, as here and in the next line, is no
  // problem.
  EXPECT_FALSE(app_path_problem("/Volumes"));
  EXPECT_FALSE(app_path_problem("/opt/AppTranslocation"));
  EXPECT_FALSE(app_path_problem("/usr/bin/pebbbblers"));
}

TEST(ProgramPath, OwnCommandsByFileNameOrByTheExpectedPath) {
  struct Case {
    const char* command;
    // A second way to match, by components, for programs whose file name says nothing. With
    // nullopt or an empty text only the file name decides.
    std::optional<std::string_view> expected;
    bool own;
  };
  // Plain names are matched with their case, so "Pebblers" fails, while the AppImage form ignores
  // case. ".." is not resolved, so "/opt/bin/../bin/tool" does not equal "/opt/bin/tool".
  const Case cases[] = {
      {"pebblers", std::nullopt, true},
      {"/opt/x/pebblers", std::nullopt, true},
      {"pebblers.exe", std::nullopt, true},
      {"claude-pebblers", std::nullopt, true},
      {"/old/place/pebbbblers", "/usr/bin/pebbbblers", true},
      {"Pebbbblers-1.2-x86_64.AppImage", std::nullopt, true},
      {"PEBBBBLERS.APPIMAGE", std::nullopt, true},
      {"/opt/x/pebblers/", std::nullopt, true},
      {"Pebblers", std::nullopt, false},
      {"pebblers.EXE", std::nullopt, false},
      {"other.AppImage", std::nullopt, false},
      {"/opt/x/..", std::nullopt, false},
      {"", std::nullopt, false},
      {"/opt/bin/tool", std::nullopt, false},
      {"/opt/bin/tool", "", false},
      {"/opt/bin/tool", "/opt/bin/tool", true},
      {"/opt//bin/./tool", "/opt/bin/tool", true},
      {"/opt/bin/../bin/tool", "/opt/bin/tool", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(is_own_command(c.command, c.expected), c.own);
  }
}

// Linux adds " (deleted)" to the link of a running program whose file was removed. The suffix is
// dropped only if a file stands at the shorter path.
TEST(ProgramPath, DeletedExecutableUsesTheFileThatReplacedIt) {
  setups_test::TempFolder tmp;
  const std::string upgraded = tmp / "pebbbblers";
  setups_test::write_text(upgraded, "new");
  // An in-place upgrade: the old image is gone, the new file is at its place.
  auto replaced = exe_path_from_link(upgraded + " (deleted)", "/proc/self/exe");
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(*replaced, upgraded);
  // Removed for good: nothing to run.
  EXPECT_FALSE(exe_path_from_link(tmp / "missing (deleted)", "/proc/self/exe").ok());
  EXPECT_EQ(*exe_path_from_link("/usr/bin/pebbbblers", "/proc/self/exe"), "/usr/bin/pebbbblers");
  // A file really named so, that is the running image, stays as it is.
  const std::string odd = tmp / "odd (deleted)";
  setups_test::write_text(odd, "x");
  // Passing the same path as text and as link makes both name one file, which proves that the
  // suffix belongs to the name.
  EXPECT_EQ(*exe_path_from_link(odd, odd), odd);

  auto running = running_exe_path();
  ASSERT_TRUE(running.ok());
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(*running, std::string(buf, static_cast<std::size_t>(n)));
  // Holds while the test binary does not itself run from an AppImage mount, where the image would
  // be picked instead.
  EXPECT_EQ(hook_exe_path(), *running);
  EXPECT_EQ(own_program_path(), *running);
}

}  // namespace
}  // namespace pebbbblers
