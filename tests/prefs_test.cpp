// The app's own files: strict decoding of both forms, the written text,
// the write guard, and the copy kept of a file that did not decode.
#include "app/setups/prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/overlay/screens.hpp"
#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using setups_test::names_in;
using setups_test::read_text;
using setups_test::TempFolder;
using setups_test::write_text;

// Arguments follow the field order of Display, which is also the element order of its array form
// in JSON.
Display display(std::optional<std::string> name, std::optional<std::string> token, std::uint32_t w,
                std::uint32_t h, std::int32_t x, std::int32_t y) {
  return Display{std::move(name), std::move(token), w, h, x, y};
}

TEST(DecodePrefs, AcceptsBothFormsSkipsUnknownKeysAndFillsDefaults) {
  // White space around the value is allowed, and keys left out keep their defaults: no screen, no
  // screens.
  auto only_paranoid = decode_prefs(" {\"paranoid\": true}\n");
  ASSERT_TRUE(only_paranoid) << only_paranoid.error();
  EXPECT_FALSE(only_paranoid->screen);
  EXPECT_TRUE(only_paranoid->screens.empty());
  EXPECT_TRUE(only_paranoid->paranoid);

  auto full = decode_prefs(R"({"extra": {"deep": [1, {"x": null}]},
    "screen": {"name": null, "token": "Monitor #1", "width": 1920, "height": 1080, "x": -1920, "y": 0, "more": 1},
    "screens": {"/a-b": "DP-1", "/a/b": [null, "HDMI-1", 0, 4294967295, -2147483648, 2147483647]},
    "paranoid": false})");
  ASSERT_TRUE(full) << full.error();
  // A null name becomes nullopt, and the unknown key "more" inside the screen is skipped just as
  // "extra" is at the top level.
  EXPECT_EQ(full->screen, Stored(display(std::nullopt, "Monitor #1", 1920, 1080, -1920, 0)));
  ASSERT_EQ(full->screens.size(), 2u);
  // Ordered by components: /a/b before /a-b.
  EXPECT_EQ(full->screens.begin()->first, "/a/b");
  // The array form is read by position, and these numbers are the limits each field still accepts.
  // The lowest x is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
  // int.
  EXPECT_EQ(full->screens.begin()->second,
            Stored(display(std::nullopt, "HDMI-1", 0, 4294967295u, -2147483647 - 1, 2147483647)));
  // A stored screen is either a full Display or just a monitor name, and decoding keeps whichever
  // kind the file holds.
  EXPECT_EQ(full->screens.at("/a-b"), Stored(std::string("DP-1")));

  // The record itself may be an array too: screen, screens, paranoid by position. The third
  // element is left out here, so paranoid stays false.
  auto list = decode_prefs(R"([null, {"/x": {"width": 1, "height": 2, "x": 3, "y": 4}}])");
  ASSERT_TRUE(list) << list.error();
  EXPECT_FALSE(list->paranoid);
  EXPECT_EQ(list->screens.at("/x"), Stored(display(std::nullopt, std::nullopt, 1, 2, 3, 4)));

  // An empty array is a valid record with all defaults, unlike the empty text, which fails in the
  // next test.
  auto empty_list = decode_prefs("[]");
  ASSERT_TRUE(empty_list);
  EXPECT_EQ(*empty_list, Prefs{});

  // Keys equal by components: the later value replaces the earlier one.
  auto same_folder = decode_prefs(R"({"screens": {"/a/b": "one", "/a//b/": "two"}})");
  ASSERT_TRUE(same_folder);
  ASSERT_EQ(same_folder->screens.size(), 1u);
  EXPECT_EQ(same_folder->screens.begin()->second, Stored(std::string("two")));
}

// Only unknown keys are tolerated. A wrong type, a null where a value is needed, a number out of
// range, a repeated key, a wrong element count or text after the value rejects everything, so a
// caller is not handed a half-filled record.
TEST(DecodePrefs, AnyFaultFailsTheWholeText) {
  const char* cases[] = {
      "",
      "{\"paranoid\": true,}",
      "{\"paranoid\": true} x",
      "{\"paranoid\": true, \"paranoid\": false}",
      "{\"paranoid\": null}",
      "{\"screens\": null}",
      "{\"screen\": 5}",
      "{\"screen\": true}",
      "{\"screens\": {\"/a\": null}}",
      "{\"screen\": {\"height\": 1, \"x\": 0, \"y\": 0}}",                     // no width
      "{\"screen\": {\"width\": 1.0, \"height\": 1, \"x\": 0, \"y\": 0}}",     // fraction
      "{\"screen\": {\"width\": 1e3, \"height\": 1, \"x\": 0, \"y\": 0}}",     // exponent
      "{\"screen\": {\"width\": 4294967296, \"height\": 1, \"x\": 0, \"y\": 0}}",
      "{\"screen\": {\"width\": -1, \"height\": 1, \"x\": 0, \"y\": 0}}",
      "{\"screen\": {\"width\": 1, \"height\": 1, \"x\": -2147483649, \"y\": 0}}",
      "{\"screen\": {\"width\": 1, \"height\": 1, \"x\": 0, \"y\": 0, \"y\": 1}}",
      "{\"screen\": {\"name\": 3, \"width\": 1, \"height\": 1, \"x\": 0, \"y\": 0}}",
      "{\"screen\": [null, null, 1, 2, 3]}",      // five elements
      "{\"screen\": [null, null, 1, 2, 3, 4, 5]}",  // seven
      "[null, {}, false, 1]",                      // a fourth element
      "\"paranoid\"",
  };
  for (const char* text : cases) {
    auto decoded = decode_prefs(text);
    EXPECT_FALSE(decoded) << text;
  }
  auto duplicate = decode_prefs("{\"paranoid\": true, \"paranoid\": false}");
  ASSERT_FALSE(duplicate);
  // The column is that of the closing quote of the second key: the first pair with its comma ends
  // at column 18, the key opens at 20, and its eight letters fill 21 to 28.
  EXPECT_EQ(duplicate.error(), "duplicate field `paranoid` at line 1 column 29");
}

TEST(DecodeAdded, FormsAndFaults) {
  auto empty = decode_added("[]");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Added{});

  // The outer array is the record and its first element is the setups list; the two lists left out
  // stay empty.
  auto nested = decode_added("[[\"/a\"]]");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->setups, std::vector<std::string>{"/a"});
  EXPECT_TRUE(nested->projects.empty());
  EXPECT_TRUE(nested->removed.empty());

  // Keys come in a different order than they are written in, and unknown ones appear at both
  // levels, to show that neither matters.
  auto full = decode_added(R"({"removed": ["/r"], "other": 1,
      "projects": [{"setup": "/s", "dir": "/p", "note": "x"}, ["/q", "/s"]], "setups": ["/a", "/b"]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->setups, (std::vector<std::string>{"/a", "/b"}));
  // An array entry is read as dir, then setup, so ["/q", "/s"] gives the folder "/q" under the
  // setup "/s". The object form names its keys and may put setup first.
  EXPECT_EQ(full->projects, (std::vector<AddedProject>{{"/p", "/s"}, {"/q", "/s"}}));
  EXPECT_EQ(full->removed, std::vector<std::string>{"/r"});

  // A project needs both its dir and its setup, the lists take strings only, and the array form
  // has room for three lists, not four.
  const char* failing[] = {
      "{\"projects\": [[\"/only-dir\"]]}",
      "{\"projects\": [{\"dir\": \"/p\"}]}",
      "{\"setups\": [\"/a\"], \"setups\": []}",
      "{\"setups\": null}",
      "{\"removed\": [1]}",
      "[[], [], [], []]",
      "{}{}",
  };
  for (const char* text : failing) EXPECT_FALSE(decode_added(text)) << text;
}

TEST(EncodeAppFiles, WritesTheWholeRecordInKeyOrder) {
  Prefs prefs;
  prefs.paranoid = true;
  // Even a default record is written with all its keys, an absent screen as null, and the text
  // ends in a newline.
  EXPECT_EQ(*encode_prefs(prefs), "{\n  \"screen\": null,\n  \"screens\": {},\n  \"paranoid\": true\n}\n");

  prefs.screen = display("Model \"A\"", "Model \"A\"", 3840, 2160, 0, -5);
  // Inserted in the opposite order to the one expected below: the map sorts by components, so the
  // output does not depend on the order of insertion.
  prefs.screens.emplace("/a-b", std::string("DP-1"));
  prefs.screens.emplace("/a/b", display(std::nullopt, std::nullopt, 1, 2, 3, 4));
  EXPECT_EQ(*encode_prefs(prefs),
            "{\n"
            "  \"screen\": {\n    \"name\": \"Model \\\"A\\\"\",\n    \"token\": \"Model \\\"A\\\"\",\n"
            "    \"width\": 3840,\n    \"height\": 2160,\n    \"x\": 0,\n    \"y\": -5\n  },\n"
            "  \"screens\": {\n"
            "    \"/a/b\": {\n      \"name\": null,\n      \"token\": null,\n      \"width\": 1,\n"
            "      \"height\": 2,\n      \"x\": 3,\n      \"y\": 4\n    },\n"
            "    \"/a-b\": \"DP-1\"\n"
            "  },\n"
            "  \"paranoid\": true\n"
            "}\n");
  // What was written reads back as the same record.
  EXPECT_EQ(*decode_prefs(*encode_prefs(prefs)), prefs);

  // Positions are setups, projects, removed. The last is empty, which must come out as [] on one
  // line and not as a missing key.
  Added added{{"/s"}, {{"/p", "/s"}}, {}};
  EXPECT_EQ(*encode_added(added),
            "{\n  \"setups\": [\n    \"/s\"\n  ],\n  \"projects\": [\n    {\n      \"dir\": \"/p\",\n"
            "      \"setup\": \"/s\"\n    }\n  ],\n  \"removed\": []\n}\n");

  Prefs bad;
  // The byte 0xff cannot occur in UTF-8, so this path has no JSON string form. Encoding then fails
  // as a whole and does not drop or alter the entry.
  bad.screens.emplace("/a/\xff", std::string("DP-1"));
  auto failed = encode_prefs(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "path contains invalid UTF-8 characters");
  // 0xc3 opens a two-byte sequence that the end of the path cuts short, so a truncated character
  // is refused as well.
  EXPECT_FALSE(encode_added(Added{{}, {{"/p\xc3", "/s"}}, {}}));
}

TEST(SavePrefs, WritesCreatesFoldersAndRefusesAGuardedFile) {
  TempFolder tmp;
  // Neither of the two folders exists yet; the save has to create both levels.
  const std::string path = tmp / "cfg/dev.vombat.pebbbblers/prefs.json";
  Prefs prefs;
  prefs.paranoid = true;
  ASSERT_TRUE(save_prefs(path, prefs));
  EXPECT_EQ(read_text(path), *encode_prefs(prefs));

  Prefs bad;
  bad.screens.emplace("/\xfe", std::string("x"));
  auto failed = save_prefs(path, bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "path contains invalid UTF-8 characters");
  // A record that cannot be encoded must leave the earlier file as it was, so a failed save costs
  // nothing already stored.
  EXPECT_EQ(read_text(path), *encode_prefs(prefs));

  // A folder in the file's place cannot be read: guarded for the run.
  const std::string blocked = tmp / "blocked/prefs.json";
  // create_directories makes a folder named prefs.json, so the path exists but cannot be read as a
  // file. That differs from a missing file, which the first save above simply created.
  std::filesystem::create_directories(blocked);
  testing::internal::CaptureStderr();
  // The load has to run before the save: it sets the guard, and the caller sees only default
  // preferences. save_prefs gets no more than the path and the record, so the guard is kept
  // outside its arguments.
  EXPECT_EQ(load_prefs(blocked), Prefs{});
  testing::internal::GetCapturedStderr();
  auto refused = save_prefs(blocked, prefs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), blocked +
                                 " could not be read when the app started, so it is not being saved over \xE2\x80\x94 "
                                 "restart the app to try reading it again");
}

TEST(SaveAdded, WritesTheRegistryListsOrNothingWithoutABase) {
  TempFolder tmp;
  Guarded<Registry> registry{"registry"};
  {
    // The inner block ends the lock before save_added_to is handed the same registry and has to
    // read it.
    auto r = registry.lock();
    r->added_setups = {"/s"};
    r->added_projects = {{"/p", "/s"}};
    r->removed = {"/r"};
  }
  const std::string path = tmp / "added.json";
  ASSERT_TRUE(save_added_to(path, registry));
  EXPECT_EQ(*decode_added(read_text(path)), (Added{{"/s"}, {{"/p", "/s"}}, {"/r"}}));

  // Without a path there is nowhere to write, and that counts as success, so callers need no
  // special case.
  EXPECT_TRUE(save_added_to(std::nullopt, registry));

  // The temporary lock lasts until the end of this statement, so the registry is free again when
  // the save below reads it.
  registry.lock()->removed = {"/r\xff"};
  auto failed = save_added_to(path, registry);
  ASSERT_FALSE(failed);
  // The encoder's message is passed on behind a prefix that says which action failed.
  EXPECT_EQ(failed.error(), "cannot remember the folder: path contains invalid UTF-8 characters");
}

TEST(LoadAppFiles, AFileThatDoesNotDecodeIsLoggedAndCopiedOnceBeforeTheFirstSave) {
  TempFolder tmp;
  const std::string prefs_path = tmp / "prefs.json";
  const std::string added_path = tmp / "added.json";
  // The two files are broken in different ways, one in its syntax and one by a repeated key, since
  // both kinds must lead to a backup.
  const std::string broken_prefs = "{\"paranoid\": true, \"screens\": {\"/a\": \"DP-1\",}}\n";
  const std::string broken_added = "{\"setups\": [\"/a\"], \"setups\": [\"/b\"]}";
  write_text(prefs_path, broken_prefs);
  write_text(added_path, broken_added);
  ::chmod(prefs_path.c_str(), 0640);

  testing::internal::CaptureStderr();
  Prefs prefs = load_prefs(prefs_path);
  Added added = load_added(added_path);
  const std::string log = testing::internal::GetCapturedStderr();
  // A decoding fault does not reach the caller as an error: both loads give defaults, and the log
  // is the one place that tells of it.
  EXPECT_EQ(prefs, Prefs{});
  EXPECT_EQ(added, Added{});
  // Column 45 is the closing brace that follows the comma at column 44, the point where the comma
  // turns out to be a trailing one.
  EXPECT_NE(log.find("[pebblers] " + prefs_path + " could not be decoded (trailing comma at line 1 column 45)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(added_path + " could not be decoded (duplicate field `setups`"), std::string::npos) << log;
  // Reading alone changes nothing on disk.
  EXPECT_EQ(names_in(tmp.path).size(), 2u);

  testing::internal::CaptureStderr();
  prefs.paranoid = true;
  // Unlike the unreadable folder in the SavePrefs test, a file that was read but did not decode
  // may be saved over, because its old bytes are copied aside first.
  ASSERT_TRUE(save_prefs(prefs_path, prefs));
  Guarded<Registry> registry{"registry"};
  registry.lock()->added_setups = {"/c"};
  ASSERT_TRUE(save_added_to(added_path, registry));
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(read_text(prefs_path + ".pebblers-backup"), broken_prefs);
  // The backup takes over the permissions of the original, set to 0640 above, so the copy is no
  // more widely readable than the file was.
  EXPECT_EQ(setups_test::mode_of(prefs_path + ".pebblers-backup"), 0640u);
  EXPECT_EQ(read_text(added_path + ".pebblers-backup"), broken_added);
  EXPECT_TRUE(decode_prefs(read_text(prefs_path))->paranoid);
  EXPECT_EQ(decode_added(read_text(added_path))->setups, std::vector<std::string>{"/c"});

  // Only once: the next save does not copy the new file over the backup.
  ASSERT_TRUE(save_prefs(prefs_path, Prefs{}));
  // By now prefs.json has held two valid records, and a second copy would have replaced the user's
  // broken text with one of them.
  EXPECT_EQ(read_text(prefs_path + ".pebblers-backup"), broken_prefs);

  // A file that decodes keeps no backup.
  const std::string good = tmp / "good/prefs.json";
  write_text(good, "{\"paranoid\": true}");
  EXPECT_TRUE(load_prefs(good).paranoid);
  ASSERT_TRUE(save_prefs(good, Prefs{}));
  EXPECT_EQ(names_in(tmp / "good"), std::vector<std::string>{"prefs.json"});
}

TEST(Screens, MigrationNeedsExactlyOneMonitorWithTheName) {
  const Display dp1 = screen_from_monitor("DP-1", 2560, 1440, 0, 0);
  const Display other = screen_from_monitor("HDMI-1", 1920, 1080, 2560, 0);
  // Same name and size as dp1 and a different x, so the name alone cannot tell the two apart.
  const Display dp1_twin = screen_from_monitor("DP-1", 2560, 1440, -2560, 0);

  EXPECT_EQ(unique_screen_by_name({other, dp1}, "DP-1"), dp1);
  // Two matches give no answer instead of the first one found, as picking either could put the
  // window on the wrong monitor.
  EXPECT_EQ(unique_screen_by_name({dp1, other, dp1_twin}, "DP-1"), std::nullopt);
  EXPECT_EQ(unique_screen_by_name({other}, "DP-1"), std::nullopt);

  Prefs prefs;
  prefs.screens.emplace("/p", std::string("DP-1"));
  // Copied before the migration below changes prefs, so this one still holds the plain name.
  Prefs twice = prefs;
  // The result tells whether an entry was replaced. The first call turns the name into the full
  // Display, so the same call again has nothing to do and returns false.
  ASSERT_TRUE(migrate_display_names(prefs, {other, dp1}));
  EXPECT_EQ(prefs.screens.at("/p"), Stored(dp1));
  EXPECT_FALSE(migrate_display_names(prefs, {other, dp1}));  // nothing left to replace
  EXPECT_FALSE(migrate_display_names(twice, {dp1, dp1_twin}));
  // An ambiguous name is left in place as text, so the stored choice is not lost.
  EXPECT_EQ(twice.screens.at("/p"), Stored(std::string("DP-1")));
}

TEST(Screens, GenericMonitorNamesKeepOnlyTheirToken) {
  const Display generic = screen_from_monitor("Monitor #1", 1920, 1080, 0, 0);
  EXPECT_EQ(generic.name, std::nullopt);
  EXPECT_EQ(generic.token, "Monitor #1");
  // The key is name|WIDTHxHEIGHT|x,y. The name part is empty here because the token is not used
  // for it.
  EXPECT_EQ(screen_key(generic), "|1920x1080|0,0");
  Prefs prefs;
  prefs.screen = generic;
  EXPECT_NE(encode_prefs(prefs)->find("\"name\": null,\n    \"token\": \"Monitor #1\""), std::string::npos);

  // Only "Monitor #" followed by digits to the very end is generic. No digits, a letter after them
  // or a space before them makes it a real name, which is kept.
  for (const char* kept : {"Monitor #", "Monitor #1a", "Monitor # 1", "Model A"}) {
    EXPECT_EQ(screen_from_monitor(kept, 1, 1, 0, 0).name, kept) << kept;
  }
  // With no name given there is no token either, and the key has the same form as for a generic
  // monitor; a negative position keeps its sign.
  const Display unnamed = screen_from_monitor(std::nullopt, 1920, 1080, -1920, 0);
  EXPECT_EQ(unnamed.name, std::nullopt);
  EXPECT_EQ(unnamed.token, std::nullopt);
  EXPECT_EQ(screen_key(unnamed), "|1920x1080|-1920,0");
}

}  // namespace
}  // namespace pebbbblers
