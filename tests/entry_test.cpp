/*
 * Checks what the program does between being started and doing its work: reading its words,
 * picking a mode, and taking in the event text and environment, both of which must be valid UTF-8.
 * Most tests call the functions directly with small made-up inputs. The fault tests need a child
 * process, because the behaviour under test ends the process. The last two look at the built
 * program itself, first at the libraries it is linked to and then at how it fails when asked for
 * the desktop app.
 */
#include "ipc/entry.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "client_support.hpp"
#include "tests/missing_dependency.hpp"

namespace pebbbblers {
namespace {

// Splits at each single space. The pieces point into `text`, which must outlive them; the callers
// pass string literals. Two spaces in a row give an empty word, a space at the end gives none.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The last complete use of an option wins, in either the "--name value" or the "--name=value"
// form.
TEST(FlagValue, WalksAllWordsForEachOption) {
  struct Case {
    const char* words;
    const char* agent;
    const char* config_dir;
  };
  // An option takes the next word whatever it is, so "--config-dir --agent codex" gives the folder
  // "--agent"; that word is then still read as an option itself, giving the agent "codex". A final
  // option with nothing after it leaves the earlier value alone. Only the first equals sign
  // splits, so "/a=b" stays whole.
  const Case cases[] = {
      {"--agent codex", "codex", ""},
      {"--agent=gemini --agent codex", "codex", ""},
      {"--config-dir", "", ""},
      {"--config-dir= --agent=", "", ""},
      {"--config-dir --agent codex", "codex", "--agent"},
      {"--agentx codex", "", ""},
      {"--agent codex --agent", "", ""},
      {"--config-dir=/a=b --config-dir /c", "", "/c"},
      {"--config-dir /c --config-dir=/a=b", "", "/a=b"},
  };
  for (const Case& c : cases) {
    auto words = words_of(c.words);
    EXPECT_EQ(flag_value(words, "--agent"), c.agent) << c.words;
    EXPECT_EQ(flag_value(words, "--config-dir"), c.config_dir) << c.words;
  }
}

// Only the first word counts, and its case matters. Anything unrecognised means the desktop app,
// just as an unknown agent name means Claude Code.
TEST(Modes, ChosenByTheExactFirstWord) {
  using W = std::vector<std::string_view>;
  EXPECT_EQ(select_mode(W{}), Mode::App);
  EXPECT_EQ(select_mode(W{"hook"}), Mode::Hook);
  EXPECT_EQ(select_mode(W{"mcp", "--app-dir", "x"}), Mode::Mcp);
  EXPECT_EQ(select_mode(W{"HOOK"}), Mode::App);
  EXPECT_EQ(select_mode(W{"Mcp"}), Mode::App);
  EXPECT_EQ(select_mode(W{"--agent", "hook"}), Mode::App);
  EXPECT_EQ(agent_from_option("codex"), AgentKind::Codex);
  EXPECT_EQ(agent_from_option("gemini"), AgentKind::Gemini);
  for (const char* other : {"", "Codex", "claude-code", "GEMINI", "x"}) {
    EXPECT_EQ(agent_from_option(other), AgentKind::ClaudeCode) << other;
  }
  W none{"hook"};
  // Drops the mode word, as hook_options expects only what follows it. Here that leaves an empty
  // span, which must give the defaults.
  HookOptions plain = hook_options(std::span<const std::string_view>(none).subspan(1));
  EXPECT_EQ(plain.config_dir, "");
  EXPECT_EQ(plain.agent, AgentKind::ClaudeCode);
}

// A file standing in for standard input, positioned at its start.
int input_file(const std::string& bytes) {
  // tmpfile() deletes the file once it is no longer open, so nothing is left on disk.
  FILE* f = ::tmpfile();
  ::fwrite(bytes.data(), 1, bytes.size(), f);
  ::fflush(f);
  // The duplicate keeps the file open after the stream is closed. It shares the stream's position,
  // which is at the end after writing, hence the seek back to the start. The caller closes it.
  int fd = ::dup(::fileno(f));
  ::fclose(f);
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

TEST(EventText, ReadThroughTheLimitAndLeavesTheRest) {
  std::string exact(kHookInputLimit, 'a');
  int fd = input_file(exact);
  auto whole = read_event_text(fd);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), kHookInputLimit);
  ::close(fd);

  // One byte over the limit: the text is cut, not refused.
  fd = input_file(exact + "b");
  auto cut = read_event_text(fd);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), kHookInputLimit);
  EXPECT_EQ(cut->back(), 'a');
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(kHookInputLimit));  // "b" is still unread
  ::close(fd);

  fd = input_file("");
  // No input is an empty text, which is different from the empty optional given for a failure.
  EXPECT_EQ(read_event_text(fd), std::string());
  ::close(fd);
  // The byte 0xff cannot occur in UTF-8, and one such byte makes the whole text unusable.
  fd = input_file("{\"a\":\"\xff\"}");
  EXPECT_FALSE(read_event_text(fd));
  ::close(fd);
  EXPECT_FALSE(read_event_text(::open("/", O_RDONLY | O_DIRECTORY)));  // a read error
}

// A pair is dropped if its name or its value is not UTF-8, or if it has no equals sign.
TEST(Environment, KeepsOnlyUtf8PairsSortedByName) {
  std::string a = "ZED=1", b = "BAD=\xff", c = "\xfe=x", d = "ALPHA=", e = "NOEQUALS", f = "ZED=2",
              g = "=hidden=1";
  char* envp[] = {a.data(), b.data(), c.data(), d.data(), e.data(), f.data(), g.data(), nullptr};
  auto env = utf8_environment(envp);
  std::vector<std::pair<std::string, std::string>> got(env.begin(), env.end());
  // ZED appears twice and the later value wins. An equals sign at the very start belongs to the
  // name, so "=hidden=1" splits at its second one.
  std::vector<std::pair<std::string, std::string>> want = {{"=hidden", "1"}, {"ALPHA", ""}, {"ZED", "2"}};
  EXPECT_EQ(got, want);
}

// Parts of a millisecond are cut off, not rounded: 1,500,000 ns gives 1. One second before the
// epoch plus 999 ms is -1 ms, which becomes 0 because the result is unsigned.
TEST(Clock, MillisecondsSinceTheEpochOrZeroBefore) {
  EXPECT_EQ(epoch_ms(1'700'000'000, 999'999'999), 1'700'000'000'999u);
  EXPECT_EQ(epoch_ms(0, 1'500'000), 1u);
  EXPECT_EQ(epoch_ms(-1, 999'000'000), 0u);
}

// Runs `fault` in a child that made its faults silent; gives its exit status.
template <class F>
int status_after(F fault) {
  // The fault has to happen in a child, since it would end the test program too.
  pid_t pid = ::fork();
  if (pid == 0) {
    make_faults_silent();
    fault();
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is mapped to 128 plus its number, so it cannot be mistaken for the status 0
  // that a silenced fault must give.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SilentFaults, EndWithStatusZero) {
  EXPECT_EQ(status_after([] { std::terminate(); }), 0);
  EXPECT_EQ(status_after([] { std::abort(); }), 0);
  EXPECT_EQ(status_after([] { ::raise(SIGSEGV); }), 0);
  EXPECT_EQ(status_after([] { ::raise(SIGBUS); }), 0);
  // The counter-check: with no fault the child reaches its own exit with 3, so the zeros above do
  // come from the fault handling.
  EXPECT_EQ(status_after([] {}), 3);
}

TEST(Executable, LinksNoGuiLibrary) {
  // readelf lists the dynamic section without running the program; its "NEEDED" entries are the
  // libraries loaded at start.
  FILE* p = ::popen((std::string("readelf -d '") + PEBBBBLERS_EXE + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (status != 0 || out.empty()) MISSING_DEPENDENCY("readelf (binutils) is not available");
  // Lower case lets one spelling match names such as JavaScriptCore. The unsigned char parameter
  // matters because tolower is undefined for negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // Shows that the output really lists libraries; otherwise the absence checks below would pass on
  // any text.
  EXPECT_NE(out.find("(needed)"), std::string::npos);
  // The search covers the whole output, so a library search path containing one of these words
  // would fail as well.
  for (const char* gui : {"gtk", "gdk", "webkit", "javascriptcore", "soup", "glib", "gobject"}) {
    EXPECT_EQ(out.find(gui), std::string::npos) << gui << " in\n" << out;
  }
}

// Near misses of the mode words must not be taken as hook or mcp; they go on to start the app.
TEST(Executable, OtherWordsStartTheAppWhichNeedsItsLibrary) {
  std::vector<std::string> env = {"HOME=/nonexistent"};
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{}, {"HOOK"}, {"Mcp"}, {"app"}}) {
    auto run = testing::run_program(PEBBBBLERS_EXE, args, env, "");
    // The start has to fail with a non-zero status and a message on standard error, while standard
    // output stays empty.
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("[pebblers] cannot start the desktop app: "), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace pebbbblers
