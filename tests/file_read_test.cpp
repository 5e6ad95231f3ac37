#include "core/file_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "tests/setups_fixture.hpp"

namespace pebbbblers {
namespace {

using setups_test::TempFolder;
using setups_test::write_text;

TEST(FileRead, ReadsRegularFilesUpToTheCap) {
  TempFolder tmp;
  write_text(tmp / "ten", "0123456789");
  write_text(tmp / "empty", "");
  struct Case {
    std::string name;
    std::size_t cap;
    bool ok;
  } cases[] = {{"ten", 10, true}, {"ten", 9, false}, {"ten", 100, true}, {"empty", 0, true}};
  for (const auto& c : cases) {
    auto text = read_whole_file(tmp / c.name, c.cap);
    ASSERT_EQ(text.ok(), c.ok) << c.name << " cap " << c.cap;
    if (c.ok) {
      EXPECT_EQ(*text, c.name == "ten" ? "0123456789" : "");
    } else {
      EXPECT_EQ(text.error().kind, FileError::Kind::TooLarge);
    }
  }
}

TEST(FileRead, FailuresCarryTheSystemsReason) {
  TempFolder tmp;
  write_text(tmp / "f", "x");
  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0700), 0);

  auto missing = read_whole_file(tmp / "none", 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());

  auto dir = read_whole_file(tmp / "dir", 100);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().kind, FileError::Kind::System);
  EXPECT_EQ(dir.error().errnum, EISDIR);
  EXPECT_FALSE(dir.error().not_found());

  // The kernel would see only the part before the NUL, which names "f".
  auto nul = read_whole_file(tmp / "f" + std::string(1, '\0') + "x", 100);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().errnum, EINVAL);

  auto device = open_for_reading("/dev/null");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().kind, FileError::Kind::NotRegular);
}

TEST(FileRead, AFifoNeverBlocks) {
  TempFolder tmp;
  std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return read_whole_file(fifo, 100); });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    while (read.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    FAIL() << "reading a FIFO blocked";
  }
  auto text = read.get();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind, FileError::Kind::NotRegular);
}

TEST(FileRead, ProcFilesAreReadToTheirEndThoughTheyClaimNoSize) {
  auto opened = open_for_reading("/proc/self/status");
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->info.st_size, 0);
  // A guess far too small makes the buffer grow several times.
  auto text = read_whole_file("/proc/self/status", 1 << 20, 8);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->rfind("Name:", 0), 0u);
  EXPECT_NE(text->find("\nPid:"), std::string::npos);
  EXPECT_EQ(text->back(), '\n');

  auto capped = read_whole_file("/proc/self/status", 16, 8);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().kind, FileError::Kind::TooLarge);
}

TEST(FileRead, KindsOfPathFollowLinks) {
  TempFolder tmp;
  write_text(tmp / "f", "x");
  ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("f", (tmp / "to-file").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.path.c_str(), (tmp / "to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("none", (tmp / "dangling").c_str()), 0);
  struct Case {
    std::string name;
    bool file, folder;
    std::optional<std::string> link;
  } cases[] = {
      {"f", true, false, std::nullopt},       {"dir", false, true, std::nullopt},
      {"to-file", true, false, "f"},          {"to-dir", false, true, tmp.path},
      {"dangling", false, false, "none"},     {"missing", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_regular_file(tmp / c.name), c.file) << c.name;
    EXPECT_EQ(names_folder(tmp / c.name), c.folder) << c.name;
    EXPECT_EQ(read_symlink(tmp / c.name), c.link) << c.name;
  }
}

}  // namespace
}  // namespace pebbbblers
