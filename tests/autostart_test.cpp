// Launch at login and the bench switch.
#include "app/autostart.hpp"
#include "app/bench_flag.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "setups_fixture.hpp"

namespace pebbbblers {
namespace {

using setups_test::mode_of;
using setups_test::read_text;
using setups_test::TempFolder;

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempFolder tmp;
  // The test never creates this folder, so enable() has to make both levels before it can write
  // the entry.
  Autostart autostart(tmp / "config/autostart", "/opt/pebbbblers/pebbbblers");
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.is_enabled());
  std::string text = read_text(tmp / "config/autostart/pebbbblers.desktop");
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/pebbbblers/pebbbblers\"\n"), std::string::npos);
  EXPECT_EQ(mode_of(tmp / "config/autostart/pebbbblers.desktop"), 0644u);
  // Enabling twice and disabling twice are both fine.
  ASSERT_TRUE(autostart.enable().ok());
  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.disable().ok());
}

TEST(Autostart, ExecQuotesEveryReservedCharacter) {
  struct Case {
    const char* program;
    const char* exec;
  };
  // The expected text has two layers. Exec quoting puts a backslash before $, backtick, double
  // quote and backslash, and the desktop file's own string escaping then doubles each backslash.
  // So $HOME gets two backslashes in the file, four in the C++ literal, and a single backslash in
  // the path becomes four in the file. A percent sign starts a field code in Exec, so it is
  // doubled instead; a space needs only the quotes.
  const Case cases[] = {
      {"/home/a b/pebbbblers", "Exec=\"/home/a b/pebbbblers\""},
      {"/x/100%/p", "Exec=\"/x/100%%/p\""},
      {"/x/$HOME/p", "Exec=\"/x/\\\\$HOME/p\""},
      {"/x/`id`/p", "Exec=\"/x/\\\\`id\\\\`/p\""},
      {"/x/\"q\"/p", "Exec=\"/x/\\\\\"q\\\\\"/p\""},
      {"/x/a\\b/p", "Exec=\"/x/a\\\\\\\\b/p\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string text = autostart_entry_text(c.program);
    EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << text;
  }
}

TEST(Autostart, ReadsTheEntryBackAsALauncherWould) {
  const std::string program = "/opt/pebbbblers/pebbbblers";
  struct Case {
    const char* name;
    std::function<void(const std::string& entry, const std::string& tmp)> make;
    bool enabled;
  };
  namespace fs = std::filesystem;
  const Case cases[] = {
      {"our own entry", [&](const std::string& e, const std::string&) { setups_test::write_text(e, autostart_entry_text(program)); }, true},
      {"a link to our entry",
       [&](const std::string& e, const std::string& t) {
         setups_test::write_text(t + "/kept.desktop", autostart_entry_text(program));
         fs::create_symlink(t + "/kept.desktop", e);
       },
       true},
      {"a hand-written bare Exec",
       [&](const std::string& e, const std::string&) {
         // Windows line ends, spaces around the equals sign, no quotes and an extra argument: the
         // program is still recognised as the first word of Exec.
         setups_test::write_text(e, "[Desktop Entry]\r\nType=Application\r\nExec = " + program + " --quiet\r\n");
       },
       true},
      {"a dangling link", [&](const std::string& e, const std::string& t) { fs::create_symlink(t + "/gone", e); }, false},
      {"a folder", [&](const std::string& e, const std::string&) { fs::create_directories(e); }, false},
      {"an empty file", [&](const std::string& e, const std::string&) { setups_test::write_text(e, ""); }, false},
      {"another program", [&](const std::string& e, const std::string&) { setups_test::write_text(e, autostart_entry_text("/usr/bin/other")); }, false},
      {"Exec outside the entry's group",
       [&](const std::string& e, const std::string&) {
         // Exec names the right program but sits in another group, and [Desktop Entry] itself has
         // no Exec. A plain search for the Exec line would say enabled here.
         setups_test::write_text(e, "[Desktop Action x]\nExec=" + program + "\n[Desktop Entry]\nType=Application\n");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    fs::create_directories(tmp / "autostart");
    c.make(tmp / "autostart/pebbbblers.desktop", tmp.path);
    // A new object is built after the file is in place, so the answer has to come from what is on
    // disk.
    EXPECT_EQ(Autostart(tmp / "autostart", program).is_enabled(), c.enabled);
  }
  // Every reserved character reads back as the program written.
  for (const char* odd : {"/home/a b/p", "/x/100%/p", "/x/$HOME/p", "/x/`id`/p", "/x/\"q\"/p", "/x/a\\b/p"}) {
    SCOPED_TRACE(odd);
    TempFolder tmp;
    Autostart autostart(tmp / "autostart", odd);
    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_TRUE(autostart.is_enabled());
    // Same file, different program: without this check, an is_enabled() that only looked for the
    // file would pass the loop.
    EXPECT_FALSE(Autostart(tmp / "autostart", "/x/other").is_enabled());
  }
}

TEST(Autostart, FailuresAreReported) {
  TempFolder tmp;
  Autostart no_base(std::nullopt, "/p");
  EXPECT_FALSE(no_base.is_enabled());
  EXPECT_FALSE(no_base.enable().ok());
  // With no folder, disable() fails too, although removing an entry that is not there succeeds
  // when the folder is known.
  EXPECT_FALSE(no_base.disable().ok());

  Autostart no_program(tmp / "autostart", "");
  EXPECT_FALSE(no_program.enable().ok());

  // A file where the folder should be.
  setups_test::write_text(tmp / "blocked", "x");
  Autostart blocked(tmp / "blocked/autostart", "/p");
  auto r = blocked.enable();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("blocked"), std::string::npos) << r.error();
  EXPECT_FALSE(blocked.is_enabled());
}

TEST(BenchFlag, Values) {
  struct Case {
    std::optional<std::string_view> value;
    bool on;
  };
  // Surrounding white space, here also U+2003 (the bytes E2 80 83), is dropped and case ignored
  // before comparing with 0, no, off and false. The whole word must match, so nope is on. Unset,
  // blank and the invalid UTF-8 byte FF are off.
  const Case cases[] = {
      {std::nullopt, false}, {"", false},       {"   ", false},     {"0", false},   {"no", false},
      {"off", false},        {"false", false},  {"False", false},   {" OFF ", false}, {"\tno\n", false},
      {"1", true},           {"yes", true},     {"on", true},       {" TRUE ", true}, {"nope", true},
      {"\xff", false},       {"\xe2\x80\x83off\xe2\x80\x83", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
    EXPECT_EQ(bench_flag_value(c.value), c.on);
  }
}

}  // namespace
}  // namespace pebbbblers
