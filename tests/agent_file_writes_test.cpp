// Writing agent files back: the backup beside each file, permission bits,
// links, order-keeping removal and the equality the status checks use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/install/file_access.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using nlohmann::ordered_json;
using setups_test::mode_of;
using setups_test::read_text;
using setups_test::write_text;
namespace fs = std::filesystem;

std::string keys_of(const ordered_json& o) {
  std::string out;
  for (auto it = o.begin(); it != o.end(); ++it) out += it.key() + ",";
  return out;
}

TEST(AgentObjectOps, ShiftRemoveKeepsOrderAndInsertVacantAppends) {
  auto o = ordered_json::parse(R"({"a":1,"b":2,"c":3,"d":4})");
  EXPECT_EQ(object_key_index(o, "c"), std::optional<std::size_t>(2));
  EXPECT_EQ(object_key_index(o, "zz"), std::nullopt);
  auto removed = json_object_shift_remove(o, "b");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2);
  EXPECT_EQ(keys_of(o), "a,c,d,");
  EXPECT_FALSE(json_object_shift_remove(o, "b"));
  json_object_insert_vacant(o, "a", 9);
  json_object_insert_vacant(o, "e", ordered_json::array()).push_back(1);
  EXPECT_EQ(o.dump(), R"({"a":1,"c":3,"d":4,"e":[1]})");
}

TEST(AgentObjectOps, ValuesEqualTellsWholeNumbersFromFractionsAndIgnoresKeyOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"5", "5", true},
      {"5", "5.0", false},
      {"5.0", "5.0", true},
      {"-3", "-3", true},
      {"-3", "3", false},
      {"18446744073709551615", "18446744073709551615", true},
      {R"({"a":1,"b":[1,"x"]})", R"({"b":[1,"x"],"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"([1,2])", R"([2,1])", false},
      {R"("x")", R"("x")", true},
      {R"("x")", R"("X")", false},
      {"null", "false", false},
      {R"({"t":5})", R"({"t":5.0})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_values_equal(ordered_json::parse(c.a), ordered_json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
  }
}

struct Folder {
  setups_test::TempFolder tmp;
  std::string path = fs::canonical(tmp.path).string();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

TEST(BackupAndWrite, NewFileGetsNoBackupAnExistingOneKeepsItsModeAndOldBytes) {
  Folder f;
  const std::string file = f / "hooks.json";
  ASSERT_FALSE(backup_and_write(file, "{}\n"));
  EXPECT_EQ(read_text(file), "{}\n");
  EXPECT_FALSE(fs::exists(file + ".pebblers-backup"));

  write_text(file, "{ \"old\" : true }");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_FALSE(backup_and_write(file, "{\n  \"new\": true\n}\n"));
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(mode_of(file + ".pebblers-backup"), 0640u);
  EXPECT_EQ(read_text(file + ".pebblers-backup"), "{ \"old\" : true }");
  // The backup always holds what the latest edit replaced.
  ASSERT_FALSE(backup_and_write(file, "third\n"));
  EXPECT_EQ(read_text(file + ".pebblers-backup"), "{\n  \"new\": true\n}\n");
}

TEST(BackupAndWrite, ThroughALinkTheTargetIsWrittenAndTheBackupSitsBesideTheLink) {
  Folder f;
  fs::create_directory(f / "real");
  write_text(f / "real/settings.json", "{\"a\":1}");
  ASSERT_EQ(::chmod((f / "real/settings.json").c_str(), 0600), 0);
  fs::create_symlink(f / "real/settings.json", f / "settings.json");
  ASSERT_FALSE(backup_and_write(f / "settings.json", "{}\n"));
  EXPECT_TRUE(setups_test::is_link(f / "settings.json"));
  EXPECT_EQ(read_text(f / "real/settings.json"), "{}\n");
  EXPECT_EQ(read_text(f / "settings.json.pebblers-backup"), "{\"a\":1}");
  EXPECT_EQ(mode_of(f / "settings.json.pebblers-backup"), 0600u);
  EXPECT_FALSE(fs::exists(f / "real/settings.json.pebblers-backup"));
}

TEST(BackupAndWrite, FailuresLeaveTheFileAsItWas) {
  Folder f;
  // Not UTF-8: nothing is copied and nothing written.
  write_text(f / "bad.json", "\xff\xfe");
  auto failed = backup_and_write(f / "bad.json", "{}\n");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, InstallError::Kind::WriteFailed);
  EXPECT_EQ(failed->text, "stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(f / "bad.json"), "\xff\xfe");

  // A backup that cannot be written stops the edit before the file.
  write_text(f / "settings.json", "{\"keep\":1}");
  fs::create_directory(f / "settings.json.pebblers-backup");
  write_text(f / "settings.json.pebblers-backup/x", "");
  failed = backup_and_write(f / "settings.json", "{}\n");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, InstallError::Kind::WriteFailed);
  EXPECT_EQ(read_text(f / "settings.json"), "{\"keep\":1}");

  // The agent form words it with the file's name.
  auto worded = write_agent_json(f / "settings.json", "settings.json", ordered_json::object());
  ASSERT_FALSE(worded.ok());
  EXPECT_TRUE(worded.error().starts_with("settings.json could not be written: ")) << worded.error();
}

TEST(BackupAndWrite, SettingsJsonIsPrettyWhateverTheEarlierLayout) {
  Folder f;
  write_text(f / "settings.json", R"({"z":1,   "a":{"b":[1,2]},"m":"\u00e9"})");
  auto root = load_json_object(f / "settings.json");
  ASSERT_TRUE(root.ok());
  ASSERT_FALSE(write_settings_json(f.path, *root));
  EXPECT_EQ(read_text(f / "settings.json"),
            "{\n  \"z\": 1,\n  \"a\": {\n    \"b\": [\n      1,\n      2\n    ]\n  },\n  \"m\": \"\xc3\xa9\"\n}\n");
  EXPECT_EQ(read_text(f / "settings.json.pebblers-backup"), R"({"z":1,   "a":{"b":[1,2]},"m":"\u00e9"})");
}

}  // namespace
}  // namespace pebbbblers
