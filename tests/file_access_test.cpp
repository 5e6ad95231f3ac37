/*
 * Checks the helpers for editing JSON config files: removing a key, writing formatted text, and
 * locking a file while it is edited. The first two are compared as exact text, since key order and
 * layout matter in the result. The lock tests work in a fresh temporary directory and use threads
 * from std::async to see whether a second locker waits, with long timeouts where progress is
 * expected and a short one where it is not.
 */
#include "app/install/file_access.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace pebbbblers;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs a modifiable buffer.
    std::string tmpl = (fs::temp_directory_path() / "pebbbblers-fa-XXXXXX").string();
    path = fs::path(::mkdtemp(tmpl.data()));
    // The temporary directory may itself lie behind a link. Lock keys come back with links
    // resolved, so the tests can compare them with `path` only if it is resolved too.
    path = fs::canonical(path);
  }
  ~TempDir() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string keys_of(const ordered_json& o) {
  std::string out;
  for (auto it = o.begin(); it != o.end(); ++it) out += it.key() + ",";
  return out;
}

}  // namespace

TEST(JsonObjectSwapRemove, LastKeyMovesIntoTheHole) {
  // Removing b from a,b,c,d gives a,d,c: the last key takes the free place and the others stay
  // put. Removing the last key moves nothing, and a missing key changes nothing.
  struct Case {
    const char* json;
    const char* remove;
    const char* keys;
  } cases[] = {
      {R"({"a":1,"b":2,"c":3,"d":4})", "b", "a,d,c,"},
      {R"({"a":1,"b":2,"c":3})", "c", "a,b,"},
      {R"({"a":1,"b":2,"c":3})", "a", "c,b,"},
      {R"({"a":1})", "a", ""},
      {R"({"a":1,"b":2})", "zz", "a,b,"},
      {R"({})", "a", ""},
  };
  for (const auto& c : cases) {
    auto o = ordered_json::parse(c.json);
    json_object_swap_remove(o, c.remove);
    EXPECT_EQ(keys_of(o), c.keys) << c.json << " - " << c.remove;
  }
  auto o = ordered_json::parse(R"({"size":"M","color":"#112233","character":"crab"})");
  json_object_swap_remove(o, "size");
  EXPECT_EQ(o.dump(), R"({"character":"crab","color":"#112233"})");
  // A value that is not an object is left untouched.
  auto not_object = ordered_json::array({1, 2});
  json_object_swap_remove(not_object, "a");
  EXPECT_EQ(not_object.dump(), "[1,2]");
}

TEST(WriteJsonPretty, TwoSpacesEmptyContainersEscapesAndFinalLineFeed) {
  // Control characters are escaped, but é stays as its two UTF-8 bytes and the slash stays plain.
  auto v = ordered_json::parse(R"({"z":{},"a":[],"n":[1,{"k":"v"}],"t":"q\"\\\n\u0001é/","b":true,"x":null})");
  EXPECT_EQ(write_json_pretty(v),
            "{\n"
            "  \"z\": {},\n"
            "  \"a\": [],\n"
            "  \"n\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ],\n"
            "  \"t\": \"q\\\"\\\\\\n\\u0001\xC3\xA9/\",\n"
            "  \"b\": true,\n"
            "  \"x\": null\n"
            "}\n");
  EXPECT_EQ(write_json_pretty(ordered_json::object()), "{}\n");
  // Bad UTF-8 must not throw.
  ordered_json bad = {{"k", std::string("a\xFF")}};
  // The invalid byte is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(write_json_pretty(bad), "{\n  \"k\": \"a\xEF\xBF\xBD\"\n}\n");
}

TEST(ConfigFileLock, KeyResolvesLinksDotsAndMissingFiles) {
  TempDir t;
  std::ofstream(t.path / "real.json") << "{}";
  fs::create_symlink(t.path / "real.json", t.path / "link.json");
  EXPECT_EQ(config_file_lock_key(t.path / "link.json"), t.path / "real.json");
  EXPECT_EQ(config_file_lock_key(t.path / "." / "real.json"), t.path / "real.json");
  fs::create_directory(t.path / "sub");
  // The file need not exist: its directory is resolved and the name added. When the directory is
  // missing too, as in the next check, the path comes back unchanged.
  EXPECT_EQ(config_file_lock_key(t.path / "sub" / ".." / "new.json"), t.path / "new.json");
  EXPECT_EQ(config_file_lock_key("/nonexistent-pebbbblers/x/y.json"), "/nonexistent-pebbbblers/x/y.json");
  EXPECT_EQ(config_file_lock_key("bare-missing-name.json"), "bare-missing-name.json");
}

TEST(ConfigFileLock, SameFileSerialisesAcrossSpellingsDifferentFilesDoNot) {
  TempDir t;
  std::ofstream(t.path / "a.json") << "{}";
  fs::create_symlink(t.path / "a.json", t.path / "alias.json");

  std::atomic<bool> second_got_it{false};
  // Declared outside the block on purpose. The destructor of a std::async future waits for its
  // thread, so if an ASSERT returns early, `held` must be released first or that wait would never
  // end.
  std::future<void> second;
  {
    auto held = lock_config_file(t.path / "a.json");
    second = std::async(std::launch::async, [&] {
      auto other = lock_config_file(t.path / "." / "alias.json");
      second_got_it = true;
    });
    // A different file, even one not yet created, is not held up.
    auto different = std::async(std::launch::async, [&] { auto g = lock_config_file(t.path / "b.json"); });
    ASSERT_EQ(different.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The second locker of the same file must still be waiting while we hold it.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_FALSE(second_got_it);
  }
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(second_got_it);
}

TEST(ConfigFileLock, ReleasedOnEveryExitAndMovable) {
  TempDir t;
  auto file = t.path / "c.json";
  try {
    auto g = lock_config_file(file);
    throw std::runtime_error("edit failed");
  } catch (const std::runtime_error&) {
  }
  // Would block here if the exception above had left the file locked.
  auto moved_from = lock_config_file(file);
  ConfigFileLock moved = std::move(moved_from);
  EXPECT_EQ(moved.key(), file);
  {
    // Ownership ends with `gone`. The two moved-from objects are still in scope below, so the next
    // lock succeeds only if they no longer hold anything.
    ConfigFileLock gone = std::move(moved);
  }
  auto again = std::async(std::launch::async, [&] { auto g = lock_config_file(file); });
  EXPECT_EQ(again.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}
