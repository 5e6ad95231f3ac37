// The settings patch form and the writer that saves only changed keys.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/setups/files.hpp"
#include "app/setups/patch.hpp"
#include "setups_fixture.hpp"

using namespace pebbbblers;
using nlohmann::ordered_json;
using setups_test::read_text;
using setups_test::TempFolder;
using setups_test::write_text;
namespace fs = std::filesystem;

namespace {

// Parses settings patches from JSON and saves them into files in a temporary folder, comparing the
// resulting text byte for byte. A save takes two patches, the new values and the base they started
// from; fields that differ become key edits on the file's current JSON, which is then written back
// and parsed again into the cache. Key order matters throughout, because removing a key moves the
// last one into its place. The cache and the set of changed paths are checked after successes and
// failures alike.
SettingsPatch patch_of(const char* json) {
  auto p = parse_settings_patch(ordered_json::parse(json));
  EXPECT_TRUE(p) << p.error();
  return p ? *p : SettingsPatch{};
}

struct Files {
  TempFolder tmp;
  // Built from tmp, which is declared first and so exists by now. canonical resolves links in the
  // temporary path, so the cache keys used by the tests contain none from there.
  std::string dir = fs::canonical(tmp.path).string();
  PathMap<CachedFile> cache;
  PathSet changed;
  std::string path(const std::string& name = "pebblers.json") const { return dir + "/" + name; }

  // base is what the page had loaded and patch what it wants saved; a field present in base and
  // absent from patch is a removal. label is the file name used in error messages and has no
  // effect on where the file is written.
  Result<void> save(const std::string& file, const char* patch, const char* base,
                    const SettingsFileWriter& writer = setup_file_writer, SettingsFileParser reader = parse_setup_file,
                    const char* label = "pebblers.json") {
    // The parser goes before the writer here, the reverse of the order in which save takes them.
    return apply_patch_to_file(cache, changed, file, patch_of(patch), patch_of(base), label, reader, writer);
  }
};

}  // namespace

TEST(ParseSettingsPatch, ObjectFormDecodesKnownKeysAndSkipsOthers) {
  auto p = parse_settings_patch(ordered_json::parse(
      R"({"colour": 5, "color": null, "size": "L", "onDone": "pester", "nudgeAfterSec": 1, "bubbleTextSize": "huge",
          "profile": "", "projectOverrides": false, "sound": null})"));
  ASSERT_TRUE(p) << p.error();
  // null reads as unset, the same as an absent key. The empty profile and the false
  // projectOverrides below are real values and survive the round trip.
  EXPECT_FALSE(p->color);
  EXPECT_EQ(p->size, Size::L);
  EXPECT_EQ(p->on_done, OnDone::Pester);
  EXPECT_EQ(p->nudge_after_sec, 1u);
  EXPECT_EQ(p->bubble_text_size, TextSize::Huge);
  EXPECT_EQ(p->profile, "");
  EXPECT_EQ(p->project_overrides, false);
  EXPECT_FALSE(p->sound);
  // Round trip through the encoder: field order, unset fields absent.
  EXPECT_EQ(settings_patch_to_json(*p).dump(),
            R"({"size":"L","onDone":"pester","nudgeAfterSec":1,"bubbleTextSize":"huge","profile":"","projectOverrides":false})");
  EXPECT_EQ(settings_patch_to_json(SettingsPatch{}).dump(), "{}");
}

// Variant names are case-sensitive, so "Sleep" is refused. The 17-element array is refused for its
// length although its first element, a number, would already be wrong for color: the length is
// checked first.
TEST(ParseSettingsPatch, WrongValuesAreRefusedWithTheReadersWords) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"size": "XL"})", "unknown variant `XL`, expected one of `S`, `M`, `L`"},
      {R"({"onDone": "Sleep"})", "unknown variant `Sleep`, expected one of `sleep`, `pester`, `stop`"},
      {R"({"sound": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"color": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"knockAfterSec": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"knockAfterSec": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"maxVisibleSubagents": "3"})", "invalid type: string \"3\", expected u64"},
      {R"("x")", "invalid type: string \"x\", expected struct SettingsPatch"},
      {R"(5)", "invalid type: integer `5`, expected struct SettingsPatch"},
      {R"(true)", "invalid type: boolean `true`, expected struct SettingsPatch"},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17])", "invalid length 17, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto p = parse_settings_patch(ordered_json::parse(c.json));
    ASSERT_FALSE(p) << c.json;
    EXPECT_EQ(p.error(), c.message) << c.json;
  }
  // The largest 64-bit unsigned value, 2^64 - 1; it would not survive a detour through a signed
  // integer or a double.
  auto big = parse_settings_patch(ordered_json::parse(R"({"nudgeAfterSec": 18446744073709551615})"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->nudge_after_sec, 18446744073709551615ull);
}

// Elements are matched by position: color, size, character. null leaves a field unset, and so does
// an array that ends before reaching it.
TEST(ParseSettingsPatch, ArrayFormIsFieldsInOrder) {
  auto p = parse_settings_patch(ordered_json::parse(R"(["#112233", null, "crab"])"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->color, "#112233");
  EXPECT_FALSE(p->size);
  EXPECT_EQ(p->character, "crab");
  EXPECT_FALSE(p->profile);
}

// Traced: b is replaced where it stands and e goes to the end, giving a, b, c, d, e. Removing a
// moves e into the first place, and removing the absent zz changes nothing.
TEST(SetOrRemoveKey, ReplaceInPlaceAppendNewSwapRemove) {
  auto o = ordered_json::parse(R"({"a":1,"b":2,"c":3,"d":4})");
  set_or_remove_key(o, "b", ordered_json(20));
  set_or_remove_key(o, "e", ordered_json(5));
  set_or_remove_key(o, "a", std::nullopt);
  set_or_remove_key(o, "zz", std::nullopt);
  EXPECT_EQ(o.dump(), R"({"e":5,"b":20,"c":3,"d":4})");
}

// "pebbler" is appended before "pester" loses its only key, so it is the last key and moves to the
// front. Unsetting a key creates no "subagents" section and passes over the non-object "bubbles"
// without an error; setting a key in "bubbles" is refused, since that would destroy the value
// there.
TEST(SetNestedKey, SectionsAreCreatedAtTheEndAndRemovedWhenEmpty) {
  auto o = ordered_json::parse(R"({"pester":{"nudgeAfterSec":5},"x":1,"bubbles":true})");
  ASSERT_TRUE(set_nested_key(o, "pebbler", "size", ordered_json("S")));
  ASSERT_TRUE(set_nested_key(o, "pester", "nudgeAfterSec", std::nullopt));
  ASSERT_TRUE(set_nested_key(o, "subagents", "maxVisible", std::nullopt));
  ASSERT_TRUE(set_nested_key(o, "bubbles", "speech", std::nullopt));
  // "pester" emptied: the last key moved into its place.
  EXPECT_EQ(o.dump(), R"({"pebbler":{"size":"S"},"x":1,"bubbles":true})");
  auto bad = set_nested_key(o, "bubbles", "textSize", ordered_json("big"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "\"bubbles\" in this file is not an object, so bubbles.textSize cannot be saved into it \u2014 fix the "
            "file by hand first");
}

TEST(ApplyPatchToFile, UnchangedPatchStillAddsVersionDropsSpeechAndReindents) {
  Files f;
  write_text(f.path(), R"({"zeta": [1, 2], "bubbles": {"speech": true}, "pebbler": {"size": "M"}})");
  // Patch and base are equal, so no field is edited. "version" is still appended after "pebbler";
  // dropping speech then empties "bubbles", and "version" moves into its place, between "zeta" and
  // "pebbler".
  ASSERT_TRUE(f.save(f.path(), R"({"size": "M"})", R"({"size": "M"})"));
  EXPECT_EQ(read_text(f.path()),
            "{\n"
            "  \"zeta\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"version\": 1,\n"
            "  \"pebbler\": {\n"
            "    \"size\": \"M\"\n"
            "  }\n"
            "}\n");
  // An existing version keeps its place.
  write_text(f.path(), R"({"version": 7, "sound": true})");
  ASSERT_TRUE(f.save(f.path(), "{}", "{}"));
  EXPECT_EQ(read_text(f.path()), "{\n  \"version\": 1,\n  \"sound\": true\n}\n");
}

TEST(ApplyPatchToFile, MissingFileIsCreatedWithVersionThenTheSection) {
  Files f;
  // Marked as changed beforehand, so the check below can show that a successful save clears the
  // mark.
  f.changed.insert(f.path());
  ASSERT_TRUE(f.save(f.path(), R"({"color": "#112233"})", "{}"));
  EXPECT_EQ(read_text(f.path()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"pebbler\": {\n"
            "    \"color\": \"#112233\"\n"
            "  }\n"
            "}\n");
  // The cache holds a re-parse of what was written, and the mark is gone.
  EXPECT_TRUE(f.changed.empty());
  const CachedFile& cached = f.cache.at(f.path());
  EXPECT_FALSE(cached.problem);
  EXPECT_TRUE(cached.layer.found);
  EXPECT_EQ(cached.layer.patch.color, "#112233");
  EXPECT_EQ(cached.layer.object.dump(), R"({"version":1,"pebbler":{"color":"#112233"}})");
}

TEST(ApplyPatchToFile, UnsettingAKeyMovesTheLastKeyIntoItsPlace) {
  Files f;
  write_text(f.path(), R"({"pebbler": {"size": "M", "color": "#112233", "character": "crab"}})");
  // size is in the base but not in the patch, so it is removed: size, color, character becomes
  // character, color.
  ASSERT_TRUE(f.save(f.path(), R"({"color": "#112233", "character": "crab"})",
                     R"({"size": "M", "color": "#112233", "character": "crab"})"));
  EXPECT_EQ(read_text(f.path()),
            "{\n"
            "  \"pebbler\": {\n"
            "    \"character\": \"crab\",\n"
            "    \"color\": \"#112233\"\n"
            "  },\n"
            "  \"version\": 1\n"
            "}\n");
}

TEST(ApplyPatchToFile, OnlyChangedKeysAreWrittenHandEditsAndUnknownKeysStay) {
  Files f;
  // The page loaded size M and sound false; meanwhile the file was edited by hand.
  write_text(f.path(),
             R"({"mine": {"deep": [true]}, "sound": true, "pebbler": {"size": "L", "extra": 1}, "onDone": "stop"})");
  // size went from M to S and onDone from pester to sleep, so both replace the hand edits L and
  // stop. sound is false on both sides, which counts as no change, so the hand-edited true stays.
  ASSERT_TRUE(f.save(f.path(), R"({"size": "S", "sound": false, "onDone": "sleep"})",
                     R"({"size": "M", "sound": false, "onDone": "pester"})"));
  EXPECT_EQ(read_text(f.path()),
            "{\n"
            "  \"mine\": {\n"
            "    \"deep\": [\n"
            "      true\n"
            "    ]\n"
            "  },\n"
            "  \"sound\": true,\n"
            "  \"pebbler\": {\n"
            "    \"size\": \"S\",\n"
            "    \"extra\": 1\n"
            "  },\n"
            "  \"onDone\": \"sleep\",\n"
            "  \"version\": 1\n"
            "}\n");
}

TEST(ApplyPatchToFile, SectionThatIsNotAnObjectFailsOnlyWhenWrittenInto) {
  Files f;
  const std::string original = R"({"bubbles": true})";
  write_text(f.path(), original);
  auto failed = f.save(f.path(), R"({"bubbleTextSize": "big"})", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "\"bubbles\" in this file is not an object, so bubbles.textSize cannot be saved into it \u2014 fix the "
            "file by hand first");
  EXPECT_EQ(read_text(f.path()), original);
  EXPECT_TRUE(f.cache.empty());
  // The change to subagentBubbles is a removal, so the non-object "bubbles" does not stand in the
  // way, and color is saved beside it.
  ASSERT_TRUE(f.save(f.path(), R"({"color": "#010203", "subagentBubbles": null})", R"({"subagentBubbles": true})"));
  EXPECT_EQ(read_text(f.path()),
            "{\n  \"bubbles\": true,\n  \"version\": 1,\n  \"pebbler\": {\n    \"color\": \"#010203\"\n  }\n}\n");
}

TEST(ApplyPatchToFile, UnsettingTheOnlyKeyOfASectionRemovesIt) {
  Files f;
  write_text(f.path(), R"({"pester": {"knockAfterSec": 20}, "sound": true, "onDone": "stop"})");
  ASSERT_TRUE(f.save(f.path(), "{}", R"({"knockAfterSec": 20})"));
  // "version" was appended first, so it is the key that moves into the hole.
  EXPECT_EQ(read_text(f.path()), "{\n  \"version\": 1,\n  \"sound\": true,\n  \"onDone\": \"stop\"\n}\n");
}

TEST(ApplyPatchToFile, DefaultsNeverTakeProfileOrProjectOverrides) {
  Files f;
  const std::string defaults = f.path("defaults.json");
  // All three fields differ from the base, but the defaults writer leaves out profile and
  // projectOverrides without an error. The setup writer further down saves both.
  ASSERT_TRUE(f.save(defaults, R"({"profile": "x", "projectOverrides": false, "sound": true})", "{}",
                     defaults_file_writer, parse_defaults_file, "defaults.json"));
  EXPECT_EQ(read_text(defaults), "{\n  \"version\": 1,\n  \"sound\": true\n}\n");
  const std::string setup = f.path();
  ASSERT_TRUE(f.save(setup, R"({"profile": "x", "projectOverrides": false})", "{}"));
  EXPECT_EQ(read_text(setup), "{\n  \"version\": 1,\n  \"profile\": \"x\",\n  \"projectOverrides\": false\n}\n");
}

TEST(ApplyPatchToFile, ValuesAreWrittenAsGivenAndCachedAsTheParserReadsThem) {
  Files f;
  ASSERT_TRUE(f.save(f.path(), R"({"nudgeAfterSec": 1})", "{}"));
  EXPECT_EQ(read_text(f.path()), "{\n  \"version\": 1,\n  \"pester\": {\n    \"nudgeAfterSec\": 1\n  }\n}\n");
  const CachedFile& cached = f.cache.at(f.path());
  // The file keeps the 1 that was given, while the cache holds what the parser makes of it: raised
  // to 2, the lower limit, with a warning.
  EXPECT_EQ(cached.layer.patch.nudge_after_sec, 2u);
  ASSERT_EQ(cached.layer.warnings.size(), 1u);
  EXPECT_EQ(cached.layer.warnings[0], "pester.nudgeAfterSec: kept within 2-3600 s");
}

TEST(ApplyPatchToFile, InvalidOrUnreadableFileIsNeverWrittenOver) {
  Files f;
  // A good read first, so the cache has a layer to keep.
  write_text(f.path(), R"({"pebbler": {"color": "#ABCDEF"}})");
  ASSERT_TRUE(f.save(f.path(), "{}", "{}"));
  const std::string broken = "{\"pebbler\": ";
  write_text(f.path(), broken);
  f.changed.insert(f.path());
  // The caller's message names the file by its label, while the problem kept in the cache leaves
  // the name out. The failed read still clears the changed mark, and the layer from the last good
  // read stays in the cache.
  auto failed = f.save(f.path(), R"({"size": "S"})", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "pebblers.json is not valid JSON \u2014 fix the file before editing it here");
  EXPECT_EQ(read_text(f.path()), broken);
  EXPECT_TRUE(f.changed.empty());
  const CachedFile& cached = f.cache.at(f.path());
  ASSERT_TRUE(cached.problem);
  EXPECT_EQ(cached.problem->rfind("is not valid JSON: ", 0), 0u) << *cached.problem;
  EXPECT_EQ(cached.layer.patch.color, "#ABCDEF");

  // Valid JSON, but not an object, so it is refused with the same message; the cached problem
  // tells the two cases apart.
  write_text(f.path(), "[1, 2]");
  failed = f.save(f.path(), R"({"size": "S"})", "{}", setup_file_writer, parse_setup_file, ".pebblers.json");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ".pebblers.json is not valid JSON \u2014 fix the file before editing it here");
  EXPECT_EQ(f.cache.at(f.path()).problem, "is not valid JSON: expected an object");

  // A folder at the path makes reading fail, which is not treated like a missing file: nothing is
  // created. This path had no good read before, so its cached layer stays not found.
  const std::string folder = f.path("folder.json");
  fs::create_directory(folder);
  failed = f.save(folder, R"({"size": "S"})", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("pebblers.json could not be read: ", 0), 0u) << failed.error();
  ASSERT_TRUE(f.cache.at(folder).problem);
  EXPECT_EQ(f.cache.at(folder).problem->rfind("could not be read: ", 0), 0u);
  EXPECT_FALSE(f.cache.at(folder).layer.found);
}

TEST(ApplyPatchToFile, SymlinkedSettingsFileIsWrittenThroughTheLink) {
  Files f;
  fs::create_directories(f.dir + "/dotfiles");
  write_text(f.dir + "/dotfiles/pebblers.json", R"({"sound": false})");
  fs::create_symlink(f.dir + "/dotfiles/pebblers.json", f.path());
  ::chmod((f.dir + "/dotfiles/pebblers.json").c_str(), 0640);
  // Replacing the file at the link's own path would turn the link into a plain file and leave the
  // target stale. The target must take the new text and keep its mode 0640.
  ASSERT_TRUE(f.save(f.path(), R"({"sound": true})", R"({"sound": false})"));
  EXPECT_TRUE(setups_test::is_link(f.path()));
  EXPECT_EQ(read_text(f.dir + "/dotfiles/pebblers.json"), "{\n  \"sound\": true,\n  \"version\": 1\n}\n");
  EXPECT_EQ(setups_test::mode_of(f.dir + "/dotfiles/pebblers.json"), 0640u);
}

// Here reading succeeds as a missing file and the write fails. Unlike a failed read, which records
// a problem and clears the mark, this adds no cache entry and leaves the path marked as changed.
TEST(ApplyPatchToFile, FailedWriteLeavesCacheAndMarksAlone) {
  Files f;
  // Reads as missing, but nothing can be created there, not even by root.
  const std::string target = "/proc/pebbbblers-no-such-folder/pebblers.json";
  f.changed.insert(target);
  auto failed = f.save(target, R"({"size": "S"})", "{}");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(f.cache.empty());
  EXPECT_EQ(f.changed.size(), 1u);
}
