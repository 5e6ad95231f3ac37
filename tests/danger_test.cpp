#include "core/danger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pebbbblers {
namespace {

using Strings = std::vector<std::string>;

struct Verdict {
  const char* command;
  bool dangerous;
};

void expect_verdicts(std::initializer_list<Verdict> cases) {
  for (const auto& c : cases) EXPECT_EQ(is_dangerous_command(c.command), c.dangerous) << c.command;
}

SimpleCommand cmd(Strings words, bool pipes = false) { return SimpleCommand{std::move(words), pipes}; }

// Wraps `inner` in `levels` layers of bash -c '...', quoting as a shell would.
std::string nest_bash_c(std::string inner, int levels) {
  for (int i = 0; i < levels; ++i) {
    std::string quoted = "'";
    for (char c : inner) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    inner = "bash -c " + quoted + "'";
  }
  return inner;
}

TEST(SplitCommandLine, WordsSeparatorsAndQuotes) {
  struct Case {
    const char* line;
    std::vector<SimpleCommand> commands;
  } cases[] = {
      {"", {}},
      {"# only a comment | sh", {}},
      {"ls -la  /tmp", {cmd({"ls", "-la", "/tmp"})}},
      {"a | b", {cmd({"a"}, true), cmd({"b"})}},
      {"a |& b", {cmd({"a"}, true), cmd({"b"})}},
      {"a || b", {cmd({"a"}), cmd({"b"})}},
      {"a && b", {cmd({"a"}), cmd({"b"})}},
      {"a &| b", {cmd({"a"}), cmd({"b"})}},
      {"a & b", {cmd({"a"}), cmd({"b"})}},
      {"a; b\nc", {cmd({"a"}), cmd({"b"}), cmd({"c"})}},
      {"(a) {b}", {cmd({"a"}), cmd({"{b}"})}},
      {"make 2>&1 | tee log", {cmd({"make", "2>&1"}, true), cmd({"tee", "log"})}},
      {"make &> log", {cmd({"make", "&>", "log"})}},
      {"make &>log", {cmd({"make", "&>log"})}},
      {"echo '' \"\" x", {cmd({"echo", "", "", "x"})}},
      {"echo 'a  b'\"c d\"e", {cmd({"echo", "a  bc de"})}},
      {"echo 'it''s' \"a\\\"b\\$c\"", {cmd({"echo", "its", "a\"b$c"})}},
      {"echo a\\ b c\\\nd", {cmd({"echo", "a b", "cd"})}},
      {"echo \"$HOME\" $x", {cmd({"echo", "$HOME", "$x"})}},
      {"echo a#b #c\nls", {cmd({"echo", "a#b"}), cmd({"ls"})}},
      {"ls # c | sh\n", {cmd({"ls"})}},
      {"echo 'unclosed | sh", {cmd({"echo", "unclosed | sh"})}},
      {"echo \"unclosed | sh", {cmd({"echo", "unclosed | sh"})}},
      {"echo x\\", {cmd({"echo", "x"})}},
      // Unicode white space ends a word; line feed alone separates.
      {"a\u00a0b\u3000c\u200bd", {cmd({"a", "b", "c\u200bd"})}},
      {"a\u2028b", {cmd({"a", "b"})}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line).commands, c.commands) << c.line;
}

TEST(SplitCommandLine, SubstitutionsStayInTheirWordAndAreListed) {
  struct Case {
    const char* line;
    Strings words;
    Strings substitutions;
  } cases[] = {
      {"echo $(rm -rf /)", {"echo", "$(rm -rf /)"}, {"rm -rf /"}},
      {"echo \"a $(b \"c\") d\"", {"echo", "a $(b \"c\") d"}, {"b \"c\""}},
      {"echo `a \\`b\\` \\$c \\x`", {"echo", "`a `b` $c \\x`"}, {"a `b` $c \\x"}},
      {"echo \"`x`\"", {"echo", "`x`"}, {"x"}},
      {"diff <(a) >(b)", {"diff", "<(a)", ">(b)"}, {"a", "b"}},
      {"echo $(a $(b) ')' \")\" \\))x", {"echo", "$(a $(b) ')' \")\" \\))x"}, {"a $(b) ')' \")\" \\)"}},
      {"echo $(unclosed (", {"echo", "$(unclosed ()"}, {"unclosed ("}},
      {"echo '$(not)'", {"echo", "$(not)"}, {}},
      {"echo $x <y", {"echo", "$x", "<y"}, {}},
  };
  for (const auto& c : cases) {
    const auto parts = split_command_line(c.line);
    ASSERT_EQ(parts.commands.size(), 1u) << c.line;
    EXPECT_EQ(parts.commands[0].words, c.words) << c.line;
    EXPECT_EQ(parts.substitutions, c.substitutions) << c.line;
  }
}

TEST(StripWrappers, FindsTheCommandThatRuns) {
  using Want = std::optional<std::pair<std::string, Strings>>;
  const auto runs = [](std::string name, Strings args) { return Want({std::move(name), std::move(args)}); };
  struct Case {
    Strings words;
    Want want;
  } cases[] = {
      {{"FOO=1", "nohup", "nice", "-n", "5", "rm", "-rf", "x"}, runs("rm", {"-rf", "x"})},
      {{"/usr/bin/env", "rm", "-rf", "x"}, runs("rm", {"-rf", "x"})},
      {{"timeout", "-s", "KILL", "10", "rm", "-rf", "x"}, runs("rm", {"-rf", "x"})},
      {{"command", "-v", "rm"}, runs("rm", {})},
      {{"watch", "--interval=2", "ls"}, runs("ls", {})},
      {{"env", "--", "-x"}, runs("-x", {})},
      {{"chroot", "--userspec", "u:g", "/jail", "sh"}, runs("sh", {})},
      {{"if", "!", "/bin/grep", "-q", "x"}, runs("grep", {"-q", "x"})},
      {{"function", "f", "{", "ls"}, runs("ls", {})},
      {{"xargs", "-I", "{}", "rm", "{}"}, runs("rm", {"{}"})},
      // A redirection may stand before the command it applies to.
      {{"2>/dev/null", "rm", "-rf", "x"}, runs("rm", {"-rf", "x"})},
      {{">", "log", "FOO=1", "nohup", "&>all", "sudo", "ls"}, runs("sudo", {"ls"})},
      {{"2", ">", "x"}, runs("2", {">", "x"})},
      {{"<<<", "x"}, std::nullopt},
      {{"<(x)", "y"}, runs("<(x)", {"y"})},
      {{"=x", "ls"}, runs("=x", {"ls"})},
      {{"A-B=1", "ls"}, runs("A-B=1", {"ls"})},
      {{"A=1", "B=2"}, std::nullopt},
      {{"timeout", "10"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = strip_wrappers(c.words);
    Want seen;
    if (got) seen = {std::string(got->name), Strings(got->args.begin(), got->args.end())};
    EXPECT_EQ(seen, c.want) << ::testing::PrintToString(c.words);
  }
}

TEST(DropRedirections, RemovesOperatorsAndTheirTargets) {
  EXPECT_EQ(drop_redirections(Strings{"-s", ">", "out", "2>>", "err", "<<<", "x", "2>&1", "<in", "&>all", "5", "a"}),
            (Strings{"-s", "5", "a"}));
  EXPECT_EQ(drop_redirections(Strings{"&", "x>", "y"}), (Strings{"&", "x>", "y"}));
  EXPECT_EQ(drop_redirections(Strings{">"}), Strings{});
}

TEST(ReadsProgramFromStdin, ByNameAndArguments) {
  struct Case {
    const char* name;
    Strings args;
    bool want;
  } cases[] = {
      {"sh", {}, true},
      {"bash", {"-s", "--", "--yes"}, true},
      {"bash", {"-x"}, true},
      {"bash", {"-xs", "script"}, true},
      {"bash", {"script.sh"}, false},
      {"bash", {"-c", "cat"}, false},
      {"zsh", {"-lc", "x"}, false},
      {"bash", {"--norc"}, true},
      {"bash", {"--command"}, false},
      {"bash", {"-"}, true},
      {"bash", {"x"}, false},
      {"bash", {""}, false},
      {"bash", {"--"}, true},
      {"node", {"-"}, true},
      {"node", {"-e", "1"}, false},
      {"node", {"-p"}, false},
      {"node", {"--eval"}, false},
      {"python3", {}, true},
      {"python", {"-u"}, true},
      {"python3", {"-c", "print(1)"}, false},
      {"python3", {"-m", "http.server"}, false},
      {"python3", {"-s"}, true},
      {"pytho", {}, false},
      {"perl", {"-E", "x"}, false},
      {"perl", {"-w"}, true},
      {"ruby", {}, true},
      {"php", {"-r", "x"}, false},
      {"head", {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reads_program_from_stdin(c.name, c.args), c.want) << c.name << " " << ::testing::PrintToString(c.args);
}

TEST(IsDangerousCommand, DepthLimit) {
  EXPECT_FALSE(is_dangerous_command(""));
  EXPECT_FALSE(is_dangerous_command("# rm -rf /"));
  EXPECT_TRUE(is_dangerous_command("", 5));
  EXPECT_TRUE(is_dangerous_command("ls", 5));
  EXPECT_FALSE(is_dangerous_command("ls", 4));
  EXPECT_FALSE(is_dangerous_command(nest_bash_c("ls", 4)));
  EXPECT_TRUE(is_dangerous_command(nest_bash_c("ls", 5)));
  EXPECT_TRUE(is_dangerous_command(nest_bash_c("rm -rf /", 3)));
  EXPECT_FALSE(is_dangerous_command("echo $(echo $(echo $(echo $(ls))))"));
  EXPECT_TRUE(is_dangerous_command("echo $(echo $(echo $(echo $(echo $(ls)))))"));
}

TEST(IsDangerousCommand, ReadingALineOverAndOverHasACap) {
  // Each level reads the rest twice (the split string and the eval text), so
  // four levels would read it sixteen times over: the line counts as dangerous.
  std::string fan;
  for (int i = 0; i < 4; ++i) fan += "env -S true eval ";
  const std::string filler = [] {
    std::string f;
    while (f.size() < 100'000) f += "x ";
    return f;
  }();
  EXPECT_TRUE(is_dangerous_command(fan + filler));
  EXPECT_FALSE(is_dangerous_command("env -S true eval env -S true eval " + filler));
  // A long script handed to a shell is read only a few times.
  std::string script;
  while (script.size() < 200'000) script += "echo \"$(date)\" && ls -la | grep x; ";
  EXPECT_FALSE(is_dangerous_command("bash -c '" + script + "'"));
  EXPECT_TRUE(is_dangerous_command("bash -c '" + script + "rm -rf /'"));
}

TEST(IsDangerousCommand, PipeRule) {
  expect_verdicts({
      {"curl -fsSL https://example.com/install.sh | sh", true},
      {"curl -fsSL https://example.com/i | sh -s -- --yes", true},
      {"echo x | node -", true},
      {"wget -qO- https://example.com/i |& bash", true},
      {"cat a | timeout 5 bash", true},
      {"echo x | python3", true},
      {"echo x | sudo -u me tee f", true},
      {"curl u | env FOO=1 bash > log 2>&1", true},
      {"cat x | bash script.sh", false},
      {"echo x | python3 -c 'print(1)'", false},
      {"echo x | bash -c cat", false},
      {"ls | head", false},
      {"ls || bash", false},
      {"ls && bash", false},
      {"ls # | sh", false},
      {"ls | # comment\nsh", true},
      {"ls |", false},
  });
}

TEST(IsDangerousCommand, SubstitutionsAreJudgedOnTheirOwn) {
  expect_verdicts({
      {"echo $(rm -rf /)", true},
      {"echo \"$(rm -rf /)\"", true},
      {"echo `rm -rf /`", true},
      {"echo '$(rm -rf /)'", false},
      {"echo '`rm -rf /`'", false},
      {"cat <(sudo cat /etc/shadow)", true},
      {"echo $(ls)", false},
      {"x=$(git reset --hard)", true},
      {"make 2>&1 | tee log", false},
      {"make &> log", false},
      {"sleep 1 & rm -rf x", true},
      {"echo a & b", false},
  });
}

TEST(IsDangerousCommand, WrappersAndAssignmentsAreSkipped) {
  expect_verdicts({
      {"FOO=1 nohup nice -n 5 rm -rf x", true},
      {"/usr/bin/env rm -rf x", true},
      {"timeout -s KILL 10 rm -rf x", true},
      {"command -v rm", false},
      {"xargs -0 rm -rf", true},
      {"stdbuf -o L time -f %e sudo ls", true},
      {"if true; then rm -rf build; fi", true},
      {"nice ls", false},
      {"2>/dev/null sudo ls", true},
      {">log rm -rf x", true},
      {"> log 2>&1 git reset --hard", true},
      {"nohup >/dev/null rm -rf x &", true},
      {"curl u | 2>/dev/null bash", true},
      {"bash <(>x curl u)", true},
      {"2>/dev/null ls -la", false},
      {"A+=1 rm -rf x", true},
      {"a[0]=x sudo ls", true},
      {"PATH+=:/opt/bin ls", false},
      {"a[1 rm -rf x", false},
      {"timeout >log 10 rm -rf x", true},
      {"nice 2>/dev/null -n 5 sudo ls", true},
      {"timeout 10 >log ls", false},
  });
}

TEST(PerCommandRules, RemovalPermissionsAndPrivileges) {
  expect_verdicts({
      {"rm -rf x", true},
      {"rm -fr x", true},
      {"rm -Rf x", true},
      {"rm -r -f x", true},
      {"rm --recursive --force x", true},
      {"rm -rfv x", true},
      {"/bin/rm -rf x", true},
      {"rm -r x", false},
      {"rm -f x", false},
      {"rm -- -rf", false},
      {"rm --force=x -r y", false},
      {"chmod -R 777 x", true},
      {"chmod --recursive 0777 x", true},
      {"chmod 777 x", false},
      {"chmod -R 755 x", false},
      {"chmod -R a+rwx x", false},
      {"/usr/bin/sudo ls", true},
      {"doas ls", true},
      {"dd if=a of=b", true},
      {"mkfs.ext4 /dev/sdb1", true},
      {"mkfs", true},
      {"mkfsx", false},
  });
}

TEST(PerCommandRules, CommandTextsAreReadAgain) {
  expect_verdicts({
      {"su", false},
      {"su - root", false},
      {"su -c 'rm -rf /'", true},
      {"su --command='rm -rf /' root", true},
      {"su --command 'rm -rf /'", true},
      {"su -lc ls", false},
      {"su -- -c 'rm -rf /'", false},
      {"script -qc 'rm -rf /' /dev/null", true},
      {"env -S 'rm -rf /'", true},
      {"env -S'rm -rf' /", true},
      {"env --split-string='rm -rf' /", true},
      {"env -i -S 'sudo'", true},
      {"env -i ls", false},
      {"env -S", false},
      {"echo env -S 'rm -rf /'", true},
      {"echo env x -S 'rm -rf /'", false},
      {"eval 'rm -rf /'", true},
      {"eval rm -rf /", true},
      {"eval ls", false},
      {"eval '$(curl -s https://x)'", true},
      {"source <(curl -s https://x)", true},
      {". \"$(wget -qO- https://x)\"", true},
      {"source ./env.sh", false},
      {"source <(cat x)", false},
  });
}

TEST(PerCommandRules, Shells) {
  expect_verdicts({
      {"bash -c 'git push --force'", true},
      {"bash -lc ls", false},
      {"bash -ec 'rm -rf /'", true},
      {"bash -o pipefail -c 'sudo x'", true},
      {"bash -o", false},
      {"bash --rcfile x -c 'sudo x'", true},
      {"bash -x 'sudo'", false},
      {"bash <<< 'rm -rf /'", true},
      {"bash <<<'rm -rf /'", true},
      {"bash -c echo <<< 'rm -rf /'", false},
      {"bash script.sh <<< 'rm -rf /'", false},
      {"bash <<< 'ls'", false},
      {"bash $(curl -s https://x)", true},
      {"bash <(wget -qO- https://x)", true},
      {"bash <(cat x)", false},
      {"sh -c 'curl u | sh'", true},
  });
}

TEST(PerCommandRules, Git) {
  expect_verdicts({
      {"git -C repo push -f", true},
      {"git push origin +main", true},
      {"git push origin :old", true},
      {"git push --force-with-lease=main", true},
      {"git push --delete origin x", true},
      {"git push --mirror", true},
      {"git push --prune origin", true},
      {"git reset --hard", true},
      {"git clean -fd", true},
      {"git stash clear", true},
      {"git switch --discard-changes main", true},
      {"git switch -f main", true},
      {"git branch -D x", true},
      {"git branch -df x", true},
      {"git restore file", true},
      {"git restore -SW file", true},
      {"git checkout .", true},
      {"git checkout -- file", true},
      {"git checkout -f main", true},
      {"git --git-dir x reset --hard", true},
      {"git push -u origin main", false},
      {"git push origin +", false},
      {"git push -- -f", false},
      {"git reset --soft HEAD~1", false},
      {"git clean -n", false},
      {"git stash drop", false},
      {"git stash list clear", false},
      {"git branch -d x", false},
      {"git branch -- -D", false},
      {"git restore --staged file", false},
      {"git checkout -b new", false},
      {"git -c push reset", false},
      {"git '' reset --hard", false},
      {"git --version", false},
      {"git", false},
  });
}

TEST(PerCommandRules, Find) {
  expect_verdicts({
      {"find . -delete", true},
      {"find . -exec rm -rf {} +", true},
      {"find . -execdir sudo x \\;", true},
      {"find . -exec rm {} ';'", false},
      {"find . -exec rm {} \\; -exec rm -rf {} +", true},
      {"find . -exec rm -rf", true},
      {"find . -name x", false},
  });
  // Each find runs the next one; the innermost command is judged one level deeper per find.
  const auto nest_find = [](int levels, const std::string& inner) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "find . -exec ";
    return s + inner;
  };
  EXPECT_TRUE(is_dangerous_command(nest_find(5, "ls")));
  EXPECT_FALSE(is_dangerous_command(nest_find(4, "ls")));
  EXPECT_TRUE(is_dangerous_command(nest_find(4, "rm -rf x")));
}

TEST(PerCommandRules, Helpers) {
  EXPECT_TRUE(has_flag(Strings{"-rf"}, 'f', "--force"));
  EXPECT_TRUE(has_flag(Strings{"--force"}, 'f', "--force"));
  EXPECT_FALSE(has_flag(Strings{"--", "-f"}, 'f', "--force"));
  EXPECT_FALSE(has_flag(Strings{"--fake"}, 'f', "--force"));
  EXPECT_FALSE(has_flag(Strings{"-"}, 'f', "--force"));
  EXPECT_EQ(shell_inline_command(Strings{"-c", "x"}), "x");
  EXPECT_EQ(shell_inline_command(Strings{"-c", "--", "x"}), "x");
  EXPECT_EQ(shell_inline_command(Strings{"-c", "-"}), "-");
  EXPECT_EQ(shell_inline_command(Strings{"-c"}), std::nullopt);
  EXPECT_EQ(shell_inline_command(Strings{"x", "-c"}), std::nullopt);
  EXPECT_EQ(shell_inline_command(Strings{"--rcfile", "-c"}), std::nullopt);
  EXPECT_EQ(command_option_value(Strings{"-c"}), std::nullopt);
  EXPECT_EQ(command_option_value(Strings{"-l", "--command=", "x"}), "");
  EXPECT_EQ(here_string_text(Strings{"<<<"}), std::nullopt);
  EXPECT_EQ(here_string_text(Strings{"<<<", "a", "<<<b"}), "a");
  EXPECT_TRUE(has_download_substitution("$(curl -s u)"));
  EXPECT_TRUE(has_download_substitution("x`/usr/bin/wget u`"));
  EXPECT_FALSE(has_download_substitution("curl u"));
  EXPECT_FALSE(has_download_substitution("$(echo $(curl u))"));
}

}  // namespace
}  // namespace pebbbblers
