/*
 * Feeds small JSON texts to the settings parser and checks both halves of the result: the patch,
 * where a field stays unset unless the text gave a usable value, and the ordered list of warnings.
 * Many tests are tables whose rows pair a text with its expected outcome, and the text is printed
 * on failure to identify the row. The scope rules and the search for unknown keys read the same
 * kind of JSON, but the first refuses two keys outright and the second reports names without
 * judging values.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

namespace pebbbblers {
namespace {

using Json = nlohmann::ordered_json;
using Warnings = std::vector<std::string>;

// Json::parse throws on malformed text, so a typo in a test's literal shows up as an exception and
// not as a settings warning.
ParsedSettings parse(const char* text) { return parse_settings(Json::parse(text)); }

TEST(LenientParser, EveryKeyAccepted) {
  // The numbers 2, 3600 and 10 sit on the edges of their ranges, so this also shows that those
  // limits are inclusive. The keys version, extra and bubbles.speech have no field in the patch
  // and must pass without a warning.
  auto r = parse(R"({"profile": "", "pebbler": {"color": "#d97757", "size": "L", "character": "crab-2"},
    "onDone": "pester", "sound": true, "projectOverrides": false,
    "pester": {"nudgeAfterSec": 2, "knockAfterSec": 3600},
    "subagents": {"maxVisible": 10, "sizeByModel": false},
    "bubbles": {"subagents": true, "subagentCommands": false, "typewriter": true, "onHover": true,
                "textSize": "huge", "speech": true},
    "version": 1, "extra": {"x": 1}})");
  EXPECT_EQ(r.warnings, Warnings{});
  SettingsPatch want;
  // An empty name is a value in its own right: the field is set and empty, which differs from
  // unset. An empty character is refused further down.
  want.profile = "";
  want.color = "#d97757";
  want.size = Size::L;
  want.character = "crab-2";
  want.on_done = OnDone::Pester;
  want.sound = true;
  want.project_overrides = false;
  want.nudge_after_sec = 2;
  want.knock_after_sec = 3600;
  want.max_visible_subagents = 10;
  want.size_by_model = false;
  want.subagent_bubbles = true;
  want.subagent_commands = false;
  want.typewriter_bubbles = true;
  want.bubbles_on_hover = true;
  want.bubble_text_size = TextSize::Huge;
  EXPECT_EQ(r.patch, want);
}

TEST(LenientParser, NothingToReadGivesNothing) {
  // Covers an empty object, roots that are not objects, and sections of the wrong kind. A section
  // such as "pebbler": "blue" is skipped whole and silently, while a wrong value inside a proper
  // section does warn.
  for (const char* text : {"{}", "[1, 2]", "null", "5", R"({"pebbler": "blue", "pester": null,
      "subagents": 3, "bubbles": [], "version": "x", "unknown": null})",
                           R"({"pebbler": null, "bubbles": {"speech": 5, "other": "x"}})"}) {
    auto r = parse(text);
    EXPECT_EQ(r.patch, SettingsPatch{}) << text;
    EXPECT_EQ(r.warnings, Warnings{}) << text;
  }
}

TEST(LenientParser, RefusedValuesWarnAndStayUnset) {
  // Each row holds one bad value, so the patch must stay empty and exactly one warning must
  // appear. Words are matched with their case, and null is refused for a setting although a null
  // section is ignored. 6.0 and 1e3 are whole numbers but the JSON library stores them as floating
  // point, so they are refused; so is 18446744073709551616, which is one more than 64 unsigned
  // bits can hold and also becomes floating point.
  struct Case {
    const char* text;
    const char* warning;
  } cases[] = {
      {R"({"profile": 5})", "profile: expected a name"},
      {R"({"profile": null})", "profile: expected a name"},
      {R"({"pebbler": {"color": "#D9775"}})", "pebbler.color: expected a colour like \"#D97757\""},
      {R"({"pebbler": {"color": "D97757"}})", "pebbler.color: expected a colour like \"#D97757\""},
      {R"({"pebbler": {"color": "#D97757 "}})", "pebbler.color: expected a colour like \"#D97757\""},
      {R"({"pebbler": {"color": "#G97757"}})", "pebbler.color: expected a colour like \"#D97757\""},
      {R"({"pebbler": {"size": "m"}})", "pebbler.size: expected \"S\", \"M\" or \"L\""},
      {R"({"pebbler": {"size": 1}})", "pebbler.size: expected \"S\", \"M\" or \"L\""},
      {R"({"pebbler": {"character": ""}})", "pebbler.character: expected a character's folder name, like \"crab\""},
      {R"({"pebbler": {"character": "Crab"}})", "pebbler.character: expected a character's folder name, like \"crab\""},
      {R"({"onDone": "Sleep"})", "onDone: expected \"sleep\", \"pester\" or \"stop\""},
      {R"({"sound": null})", "sound: expected true or false"},
      {R"({"sound": 1})", "sound: expected true or false"},
      {R"({"projectOverrides": "no"})", "projectOverrides: expected true or false"},
      {R"({"pester": {"nudgeAfterSec": 6.0}})", "pester.nudgeAfterSec: expected a number of seconds"},
      {R"({"pester": {"nudgeAfterSec": 1e3}})", "pester.nudgeAfterSec: expected a number of seconds"},
      {R"({"pester": {"knockAfterSec": -1}})", "pester.knockAfterSec: expected a number of seconds"},
      {R"({"pester": {"knockAfterSec": "30"}})", "pester.knockAfterSec: expected a number of seconds"},
      {R"({"pester": {"knockAfterSec": 18446744073709551616}})", "pester.knockAfterSec: expected a number of seconds"},
      {R"({"subagents": {"maxVisible": -3}})", "subagents.maxVisible: expected a number"},
      {R"({"subagents": {"maxVisible": 2.5}})", "subagents.maxVisible: expected a number"},
      {R"({"subagents": {"sizeByModel": "yes"}})", "subagents.sizeByModel: expected true or false"},
      {R"({"bubbles": {"subagents": 0}})", "bubbles.subagents: expected true or false"},
      {R"({"bubbles": {"subagentCommands": null}})", "bubbles.subagentCommands: expected true or false"},
      {R"({"bubbles": {"typewriter": []}})", "bubbles.typewriter: expected true or false"},
      {R"({"bubbles": {"onHover": {}}})", "bubbles.onHover: expected true or false"},
      {R"({"bubbles": {"textSize": "Small"}})",
       "bubbles.textSize: expected \"small\", \"medium\", \"big\" or \"huge\""},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    EXPECT_EQ(r.patch, SettingsPatch{}) << c.text;
    EXPECT_EQ(r.warnings, Warnings{c.warning}) << c.text;
  }
}

TEST(LenientParser, ClampsAndSwaps) {
  // A number out of range is moved to the nearest limit and kept, with a warning, unlike the
  // refused values above. Clamping comes before the order check: 30 and 0 become 30 and 2, then
  // swap to 2 and 30 with both warnings, while 5000 and 4000 both become 3600 and need no swap.
  // With one of the pair given, there is no swap, as the lone nudge of 3600 shows.
  struct Case {
    const char* text;
    // An empty {} in a row means the field must stay unset, not that it is zero.
    std::optional<std::uint64_t> nudge, knock, visible;
    Warnings warnings;
  } cases[] = {
      {R"({"pester": {"nudgeAfterSec": 1}})", 2, {}, {}, {"pester.nudgeAfterSec: kept within 2-3600 s"}},
      {R"({"pester": {"knockAfterSec": 1}})", {}, 2, {}, {"pester.knockAfterSec: kept within 2-3600 s"}},
      {R"({"pester": {"nudgeAfterSec": 18446744073709551615}})", 3600, {}, {},
       {"pester.nudgeAfterSec: kept within 2-3600 s"}},
      {R"({"pester": {"nudgeAfterSec": 20, "knockAfterSec": 10}})", 10, 20, {},
       {"pester: nudgeAfterSec came after knockAfterSec, so they were swapped"}},
      {R"({"pester": {"nudgeAfterSec": 10, "knockAfterSec": 10}})", 10, 10, {}, {}},
      {R"({"pester": {"nudgeAfterSec": 5000, "knockAfterSec": 4000}})", 3600, 3600, {},
       {"pester.nudgeAfterSec: kept within 2-3600 s", "pester.knockAfterSec: kept within 2-3600 s"}},
      {R"({"pester": {"nudgeAfterSec": 30, "knockAfterSec": 0}})", 2, 30, {},
       {"pester.knockAfterSec: kept within 2-3600 s",
        "pester: nudgeAfterSec came after knockAfterSec, so they were swapped"}},
      {R"({"subagents": {"maxVisible": 0}})", {}, {}, 1, {"subagents.maxVisible: kept within 1-10"}},
      {R"({"subagents": {"maxVisible": 25}})", {}, {}, 10, {"subagents.maxVisible: kept within 1-10"}},
      {R"({"subagents": {"maxVisible": 1}})", {}, {}, 1, {}},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    // Comparing optionals checks presence and value together, so a field filled in without being
    // asked for fails the row.
    EXPECT_EQ(r.patch.nudge_after_sec, c.nudge) << c.text;
    EXPECT_EQ(r.patch.knock_after_sec, c.knock) << c.text;
    EXPECT_EQ(r.patch.max_visible_subagents, c.visible) << c.text;
    EXPECT_EQ(r.warnings, c.warnings) << c.text;
  }
}

TEST(LenientParser, WarningsComeInStepOrderNotFileOrder) {
  // Sections, and the keys inside them, are written in the reverse of the expected order, and
  // ordered_json keeps them that way. A parser that walked the file would therefore give the
  // warnings backwards. The swap warning belongs to the pester step, so it stands between
  // projectOverrides and subagents.
  auto r = parse(R"({"bubbles": {"textSize": 1, "onHover": 1, "typewriter": 1, "subagentCommands": 1, "subagents": 1},
    "subagents": {"sizeByModel": 1, "maxVisible": "x"},
    "pester": {"knockAfterSec": 20, "nudgeAfterSec": 30},
    "projectOverrides": 1, "sound": 1, "onDone": 1,
    "pebbler": {"character": 1, "size": 1, "color": 1},
    "profile": 1})");
  EXPECT_EQ(r.warnings, (Warnings{
                            "profile: expected a name",
                            "pebbler.color: expected a colour like \"#D97757\"",
                            "pebbler.size: expected \"S\", \"M\" or \"L\"",
                            "pebbler.character: expected a character's folder name, like \"crab\"",
                            "onDone: expected \"sleep\", \"pester\" or \"stop\"",
                            "sound: expected true or false",
                            "projectOverrides: expected true or false",
                            "pester: nudgeAfterSec came after knockAfterSec, so they were swapped",
                            "subagents.maxVisible: expected a number",
                            "subagents.sizeByModel: expected true or false",
                            "bubbles.subagents: expected true or false",
                            "bubbles.subagentCommands: expected true or false",
                            "bubbles.typewriter: expected true or false",
                            "bubbles.onHover: expected true or false",
                            "bubbles.textSize: expected \"small\", \"medium\", \"big\" or \"huge\"",
                        }));
  // Both numbers are in range, so the swap is the one change made: nudge 30 and knock 20 end up as
  // 20 and 30.
  EXPECT_EQ(r.patch.nudge_after_sec, 20u);
  EXPECT_EQ(r.patch.knock_after_sec, 30u);
}

TEST(LenientParser, ValuesBuiltInCodeCountAsIntegers) {
  // The patch writer re-parses objects it built itself, where numbers are signed.
  Json v = {{"pester", {{"nudgeAfterSec", 1}}}, {"subagents", {{"maxVisible", std::int64_t{-1}}}}};
  // Parsed text stores non-negative integers as unsigned, while these C++ ints are stored as
  // signed, so the parser has to accept both kinds. The signed 1 is a valid number and is raised
  // to 2, but -1 is refused as not a number and is not raised to the lower limit.
  auto r = parse_settings(v);
  EXPECT_EQ(r.patch.nudge_after_sec, 2u);
  EXPECT_EQ(r.warnings, (Warnings{"pester.nudgeAfterSec: kept within 2-3600 s", "subagents.maxVisible: expected a number"}));
}

TEST(ScopeRules, DefaultsRefuseProfileAndProjectOverrides) {
  // The presence of the key is enough to refuse it, whatever its value: profile 5 gets the scope
  // warning and not "expected a name", and null gets it too. The scope warnings follow the
  // ordinary ones, so the complaint about sound comes first in the second row although
  // projectOverrides precedes it in the text.
  struct Case {
    const char* text;
    Warnings warnings;
  } cases[] = {
      {R"({"profile": 5, "projectOverrides": "no"})",
       {"profile: only a setup has a name, so it is ignored here",
        "projectOverrides: only a setup can turn projects off, so it is ignored here"}},
      {R"({"projectOverrides": true, "sound": 3, "profile": "x"})",
       {"sound: expected true or false", "profile: only a setup has a name, so it is ignored here",
        "projectOverrides: only a setup can turn projects off, so it is ignored here"}},
      {R"({"profile": null})", {"profile: only a setup has a name, so it is ignored here"}},
      {R"({"sound": true})", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    auto r = apply_scope_rules(Json::parse(c.text));
    EXPECT_EQ(r.warnings, c.warnings) << c.text;
    EXPECT_FALSE(r.patch.profile) << c.text;
    // On an optional this tests presence, so a stored false would fail here as well.
    EXPECT_FALSE(r.patch.project_overrides) << c.text;
  }
  // The same keys in a project file land in its patch.
  auto project = parse(R"({"profile": "work", "projectOverrides": false})");
  EXPECT_EQ(project.patch.profile, "work");
  // Here the optional must be set and hold false; an unset one does not compare equal to false.
  EXPECT_EQ(project.patch.project_overrides, false);
  EXPECT_TRUE(project.warnings.empty());
}

TEST(KeysNotUnderstood, NamesWhatNoSettingReadsInFileOrder) {
  // Unknown keys inside a known section are named with a dotted path, those at the top level by
  // their bare name. Values do not matter, so speech set to 1 is still a known key. Names are
  // matched with their case: "Pebbler" is unknown as a whole, and its contents are not listed
  // separately.
  struct Case {
    const char* text;
    Warnings keys;
  } cases[] = {
      {R"({})", {}},
      {"[1]", {}},
      // Every key of the table, the writer's version and an older file's speech switch.
      {R"({"version": 1, "profile": "p", "pebbler": {"color": "#112233", "size": "S", "character": "crab"},
          "onDone": "stop", "sound": true, "projectOverrides": false,
          "pester": {"nudgeAfterSec": 5, "knockAfterSec": 9}, "subagents": {"maxVisible": 2, "sizeByModel": true},
          "bubbles": {"subagents": true, "subagentCommands": true, "typewriter": true, "onHover": false,
                      "textSize": "big", "speech": true}})",
       {}},
      // A look's keys at the top level, where nothing reads them.
      {R"({"color": "#112233", "size": "L", "sound": true, "maxVisible": 3})", {"color", "size", "maxVisible"}},
      {R"({"pebbler": {"colour": "#112233", "size": "S"}, "theme": "dark", "bubbles": {"speech": 1, "font": 2}})",
       {"pebbler.colour", "theme", "bubbles.font"}},
      // A section of the wrong kind is a refused value, not an unknown key.
      {R"({"pebbler": "blue", "pester": [1]})", {}},
      {R"({"Pebbler": {"color": "#112233"}})", {"Pebbler"}},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_keys_not_understood(Json::parse(c.text)), c.keys) << c.text;

  // Maps a nested key to the section that holds it. The answer is nullopt both for sound, which is
  // read at the top level, and for theme, which nothing reads, so nullopt alone does not mean that
  // a key is unknown.
  EXPECT_EQ(settings_section_of("color"), "pebbler");
  EXPECT_EQ(settings_section_of("nudgeAfterSec"), "pester");
  EXPECT_EQ(settings_section_of("textSize"), "bubbles");
  EXPECT_EQ(settings_section_of("sound"), std::nullopt);
  EXPECT_EQ(settings_section_of("theme"), std::nullopt);
}

}  // namespace
}  // namespace pebbbblers
