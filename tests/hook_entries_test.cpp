// The hook status of a Claude Code setup, read from its settings.json.
#include "app/install/hook_entries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/hooks_fixture.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Both the program named in the entries the tests write and the one status() looks for, so
// unedited entries match exactly.
constexpr const char* kProgram = "/usr/bin/pebbbblers";

ordered_json written_hooks(const std::string& folder, const std::string& program = kProgram) {
  return testing_support::written_hooks(folder, program);
}

// A setup folder of its own for each case. The folder's initialiser reads tmp.path, so tmp must
// stay declared before it. The path is resolved first, so that a symbolic link in the temporary
// path cannot make two spellings of one folder.
struct SetupFolder {
  setups_test::TempFolder tmp;
  std::string folder = fs::canonical(tmp.path).string() + "/.claude";
  // Makes only the folder; settings.json is missing until write() is called.
  SetupFolder() { fs::create_directories(folder); }
  void write(const std::string& text) { setups_test::write_text(folder + "/settings.json", text); }
  void write(const ordered_json& root) { write(root.dump(2)); }
  InstallResult<HookStatus> status() { return hooks_installed(folder, kProgram); }
};

TEST(HookStatus, WordsAndTheElevenEvents) {
  EXPECT_EQ(hook_status_word(HookStatus::NotConnected), "notConnected");
  EXPECT_EQ(hook_status_word(HookStatus::Connected), "connected");
  EXPECT_EQ(hook_status_word(HookStatus::NeedsRepair), "needsRepair");
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(claude_hook_events().size(), 11u);
  EXPECT_EQ(claude_hook_events()[3].name, "PermissionRequest");
  // 86,400 seconds is 24 hours.
  EXPECT_EQ(claude_hook_events()[3].timeout_seconds, 86400u);
}

TEST(HookStatus, FromTheEntriesFound) {
  using Edit = std::function<void(ordered_json& hooks, const std::string& folder)>;
  struct Case {
    const char* name;
    Edit edit;
    HookStatus want;
  };
  // Each case starts from a complete, correct set of entries and edits it, so the wanted status
  // follows from that edit alone.
  const Case cases[] = {
      {"as written", [](ordered_json&, const std::string&) {}, HookStatus::Connected},
      {"duplicate own group, no matcher, other type",
       [](ordered_json& h, const std::string&) {
         // None of these three edits makes the entries inexact: a second copy of the group, a
         // missing matcher and another type all still give Connected.
         h["Stop"].push_back(h["Stop"][0]);
         h["PreToolUse"][0].erase("matcher");
         h["SessionEnd"][0]["hooks"][0]["type"] = "shell";
       },
       HookStatus::Connected},
      {"folder through a symbolic link",
       [](ordered_json& h, const std::string& folder) {
         // The text of the path differs but leads to the same folder, so folders have to be
         // compared after links are resolved.
         fs::create_directory_symlink(folder, folder + "-link");
         h["Stop"][0]["hooks"][0]["args"][2] = folder + "-link";
       },
       HookStatus::Connected},
      {"user entries beside ours",
       [](ordered_json& h, const std::string&) {
         // Put in front, so our group is no longer the first one and has to be searched for.
         h["Stop"].insert(h["Stop"].begin(), ordered_json{{"hooks", {{{"type", "command"}, {"command", "say"}}}}});
       },
       HookStatus::Connected},
      {"timeout 10", [](ordered_json& h, const std::string&) { h["Stop"][0]["hooks"][0]["timeout"] = 10; },
       HookStatus::NeedsRepair},
      {"timeout 5.0", [](ordered_json& h, const std::string&) { h["Stop"][0]["hooks"][0]["timeout"] = 5.0; },
       HookStatus::NeedsRepair},
      {"another folder",
       [](ordered_json& h, const std::string&) { h["Stop"][0]["hooks"][0]["args"][2] = "/elsewhere"; },
       HookStatus::NeedsRepair},
      {"an earlier install's place",
       [](ordered_json& h, const std::string&) { h["Stop"][0]["hooks"][0]["command"] = "/old/place/pebblers"; },
       HookStatus::NeedsRepair},
      {"some events only", [](ordered_json& h, const std::string&) { h.erase("Notification"); },
       HookStatus::NeedsRepair},
      {"an event that is not a list", [](ordered_json& h, const std::string&) { h["Stop"] = ordered_json::object(); },
       HookStatus::NeedsRepair},
      {"other programs only",
       [](ordered_json& h, const std::string&) {
         // With no entry of ours left the answer is NotConnected, not NeedsRepair. A command at
         // another path that ends in pebblers, as in the case of the earlier install, still counts
         // as ours.
         for (auto& [name, groups] : h.items()) groups[0]["hooks"][0]["command"] = "/usr/bin/other";
       },
       HookStatus::NotConnected},
      {"args not starting with hook",
       [](ordered_json& h, const std::string&) {
         // The program is ours, but only entries whose first argument is "hook" count.
         for (auto& [name, groups] : h.items()) groups[0]["hooks"][0]["args"][0] = "mcp";
       },
       HookStatus::NotConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupFolder s;
    ordered_json hooks = written_hooks(s.folder);
    c.edit(hooks, s.folder);
    // The permissions key stands for a user's unrelated settings, which must not affect the
    // result.
    s.write(ordered_json{{"permissions", {{"allow", ordered_json::array()}}}, {"hooks", hooks}});
    auto got = s.status();
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(HookStatus, UnknownProgramPathNeverCountsAsExact) {
  SetupFolder s;
  s.write(ordered_json{{"hooks", written_hooks(s.folder)}});
  // Without a program path the entries are still recognised as ours, but none can be confirmed as
  // exact, so the result is NeedsRepair and not Connected.
  auto got = hooks_installed(s.folder, "");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, HookStatus::NeedsRepair);
}

TEST(HookStatus, FilesWithoutHooksOrThatCannotBeUsed) {
  {
    SetupFolder s;  // no settings.json at all
    ASSERT_TRUE(s.status().ok());
    EXPECT_EQ(*s.status(), HookStatus::NotConnected);
    // A file of white space alone is treated like a missing one, not as invalid JSON.
    s.write(std::string("  \n\t"));
    EXPECT_EQ(*s.status(), HookStatus::NotConnected);
  }
  struct Case {
    const char* text;
    InstallError::Kind kind;
    const char* message;
  };
  // Valid JSON of the wrong shape is Invalid. The byte 0xff gives ReadFailed instead, so the
  // encoding is judged before the JSON is.
  const Case cases[] = {
      {R"({"hooks": []})", InstallError::Kind::Invalid,
       R"(settings.json has a "hooks" value that is not an object)"},
      {"[]", InstallError::Kind::Invalid, "settings.json is not a JSON object"},
      {"null", InstallError::Kind::Invalid, "settings.json is not a JSON object"},
      {"\"text\"", InstallError::Kind::Invalid, "settings.json is not a JSON object"},
      {"{\"a\": \xff}", InstallError::Kind::ReadFailed,
       "settings.json could not be read: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetupFolder s;
    s.write(std::string(c.text));
    auto got = s.status();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(install_error_message("settings.json", got.error()), c.message);
  }
  SetupFolder broken;
  broken.write(std::string("{"));
  auto got = broken.status();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, InstallError::Kind::Invalid);
  // Only the start is compared, because the rest is the parser's own wording.
  EXPECT_EQ(got.error().text.rfind("is not valid JSON: ", 0), 0u) << got.error().text;
  SetupFolder folder;
  // A folder in the file's place makes the read fail with EISDIR, which is error 21 on Linux.
  fs::create_directories(folder.folder + "/settings.json");
  auto unreadable = folder.status();
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(install_error_message("settings.json", unreadable.error()),
            "settings.json could not be read: Is a directory (os error 21)");
}

}  // namespace
}  // namespace pebbbblers
