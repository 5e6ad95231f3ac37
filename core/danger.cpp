/*
 * Judges whether a shell command line is dangerous without running or expanding anything:
 * variables and globs stay plain text. Splitter cuts the text into simple commands and
 * substitution bodies; Judge strips wrappers from each command, tests it against the rules, and
 * recurses into texts a shell would read again, such as substitution bodies, eval arguments and -c
 * strings. One Judge serves one question, so its byte budget is shared by the nested texts, and
 * running out of budget or depth yields the answer dangerous. The argument helpers at the end keep
 * no state and work on words whose quotes are already gone.
 */
#include "core/danger.hpp"

#include <algorithm>
#include <array>

#include "core/utf8.hpp"

namespace pebbbblers {
namespace {

// The part of a word after its last "/".
std::string_view base_name(std::string_view word) {
  // A word ending in a slash gives an empty name; "/bin/rm" gives "rm".
  const size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// The original quoting is not restored, so a quoted word with spaces falls apart when the result
// is split again. That is what eval and env -S need, since both read their text as a fresh line.
std::string join_words(Words words) {
  std::string out;
  size_t size = words.size();
  for (const auto& w : words) size += w.size();
  out.reserve(size);
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// Compares whole names, so a path has to be cut to its base name first, as strip_wrappers does.
bool is_shell(std::string_view name) {
  return name == "sh" || name == "bash" || name == "dash" || name == "fish" || name == "zsh" ||
         name == "ksh";
}

// One left-to-right pass over the line. Nested substitutions are only
// scanned for their end here; their bodies are split when they are judged.
// Bytes with no meaning of their own outside quotes (ASCII only: other
// characters may be white space and are decoded first).
constexpr auto kOrdinary = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7F; ++c) t[c] = true;
  // Each ASCII character that step() has a case for must be false here, or the run in its default
  // branch would swallow it in the middle of a word. Blanks, control characters and bytes from
  // 0x80 are false already, because the loop above starts at 0x21 and ends before 0x7F.
  for (unsigned char c : std::string_view(";()|&#'\"\\`$<>")) t[c] = false;
  return t;
}();

// Serves a single run, because run() moves the result out. The methods share the read position i_,
// the word being built and the words of the current command.
class Splitter {
 public:
  explicit Splitter(std::string_view text) : s_(text) {}

  CommandLineParts run() {
    while (i_ < s_.size()) step();
    // The last command has no separator after it, so it is flushed here.
    end_command(false);
    return std::move(out_);
  }

 private:
  void start() { started_ = true; }

  void end_word() {
    // Testing started_ rather than the text keeps a quoted empty word: rm '' gives two words,
    // while extra blanks between words give none.
    if (started_) words_.push_back(std::move(word_));
    word_.clear();
    started_ = false;
  }

  void end_command(bool pipes) {
    end_word();
    // Empty commands are not recorded, so the command after a pipe is the next one in the list
    // even when a newline or "(" stands between them.
    if (!words_.empty()) out_.commands.push_back(SimpleCommand{std::move(words_), pipes});
    words_.clear();
  }

  // Ends the command at separator `sep`; "||", "|&", "&&" and "&|" are one
  // separator, and only "|" and "|&" pipe.
  void separator(char sep) {
    bool consumed = false;
    char next = 0;
    if ((sep == '|' || sep == '&') && i_ < s_.size() && (s_[i_] == '|' || s_[i_] == '&')) {
      next = s_[i_++];
      consumed = true;
    }
    // step() has already consumed the first character. In "a |& b" next is "&" and a pipes into b;
    // in "a || b" next is "|" and it does not.
    end_command(sep == '|' && (!consumed || next == '&'));
  }

  // Appends the whole character at the read position to the word.
  void take_char() {
    const size_t from = i_;
    // Called only to move i_ past the character; the source bytes are copied as they are.
    utf8::decode_at(s_, i_);
    word_.append(s_.substr(from, i_ - from));
  }

  void step() {
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    // Bytes from 0x80 are decoded first because a Unicode space ends a word just as an ASCII blank
    // does.
    if (c >= 0x80) {
      const size_t from = i_;
      if (utf8::is_white_space(utf8::decode_at(s_, i_))) {
        end_word();
      } else {
        start();
        word_.append(s_.substr(from, i_ - from));
      }
      return;
    }
    // From here on s_[i_] is the character after c, which the cases below use as lookahead and
    // must check against the end of the text.
    ++i_;
    switch (c) {
      case '\t':
      case '\v':
      case '\f':
      case '\r':
      case ' ':
        end_word();
        break;
      case '\n':
      case ';':
      case '(':
      case ')':
      case '|':
        // Parentheses only end commands, so "(cd x; rm -rf y)" gives the two commands "cd x" and
        // "rm -rf y".
        separator(static_cast<char>(c));
        break;
      case '&':
        // Here "&" belongs to a redirection: "2>&1" and "&>log" each stay one word instead of
        // ending the command.
        if ((!word_.empty() && (word_.back() == '<' || word_.back() == '>')) ||
            (i_ < s_.size() && s_[i_] == '>')) {
          start();
          word_ += '&';
        } else {
          separator('&');
        }
        break;
      case '#':
        if (started_) {
          word_ += '#';
        } else {
          // A "#" that begins a word starts a comment up to the end of the line. The newline is
          // consumed with it, so the command has to be ended here.
          const size_t nl = s_.find('\n', i_);
          i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
          end_command(false);
        }
        break;
      case '\'': {
        start();
        // Nothing is special inside single quotes, and an unclosed one takes the rest of the text.
        // The content joins the word around it, so r'm' is the word rm.
        const size_t close = s_.find('\'', i_);
        const size_t end = close == std::string_view::npos ? s_.size() : close;
        word_.append(s_.substr(i_, end - i_));
        i_ = close == std::string_view::npos ? s_.size() : close + 1;
        break;
      }
      case '"':
        start();
        double_quoted();
        break;
      case '\\':
        start();
        if (i_ < s_.size()) {
          // A backslash before a newline joins the two lines, and neither character reaches the
          // word. Before anything else it makes the whole next character literal, even one of
          // several bytes.
          if (s_[i_] == '\n')
            ++i_;
          else
            take_char();
        }
        break;
      case '`':
        start();
        backtick();
        break;
      case '$':
      case '<':
      case '>':
        start();
        // "$(", "<(" and ">(" open a substitution. Otherwise the character stays in the word,
        // which is how "$HOME" remains unexpanded and redirections reach is_redirection as words.
        if (i_ < s_.size() && s_[i_] == '(') {
          ++i_;
          parenthesised(static_cast<char>(c));
        } else {
          word_ += static_cast<char>(c);
        }
        break;
      default: {
        // A run of ordinary characters goes in at once.
        start();
        // The first character of the run was consumed before the switch, hence the step back by
        // one.
        const size_t from = i_ - 1;
        while (i_ < s_.size() && kOrdinary[static_cast<unsigned char>(s_[i_])]) ++i_;
        word_.append(s_.substr(from, i_ - from));
      }
    }
  }

  void double_quoted() {
    while (i_ < s_.size()) {
      // With nothing special left the search gives npos, which min turns into the end of the text,
      // so an unclosed quote takes everything that remains.
      const size_t special = std::min(s_.find_first_of("\\`$\"", i_), s_.size());
      word_.append(s_.substr(i_, special - i_));
      i_ = special;
      if (i_ == s_.size()) return;
      const char c = s_[i_++];
      if (c == '\\') {
        if (i_ < s_.size()) take_char();
      } else if (c == '`') {
        // A shell runs substitutions inside double quotes too, so they are recorded just like
        // those outside.
        backtick();
      } else if (c == '$' && i_ < s_.size() && s_[i_] == '(') {
        ++i_;
        parenthesised('$');
      } else if (c == '"') {
        return;
      } else {
        word_ += c;
      }
    }
  }

  void backtick() {
    std::string body;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '`') break;
      if (c != '\\') {
        body += c;
        continue;
      }
      if (i_ >= s_.size()) break;  // a lone backslash at the end is dropped
      const char n = s_[i_++];
      // Between backticks a backslash escapes only "$", "\" and another backtick, and is kept
      // before anything else. Dropping it before a backtick turns a nested substitution into a
      // plain one for the next split.
      if (n != '$' && n != '\\' && n != '`') body += '\\';
      body += n;
    }
    // The word keeps the substitution with its marks so that has_download can split the word again
    // and find the body.
    word_ += '`';
    word_ += body;
    word_ += '`';
    out_.substitutions.push_back(std::move(body));
  }

  // Reads up to the ")" that closes the "(" just consumed, counting nesting
  // with a counter (never recursion) and skipping quoted stretches.
  void parenthesised(char opening) {
    const size_t from = i_;
    // The opening parenthesis counts as one. In "$(a (b) c)" the depth goes 1, 2, 1, 0, and the
    // scan stops on the last ")".
    size_t depth = 1;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\') {
        i_ = std::min(i_ + 2, s_.size());
      } else if (c == '\'') {
        const size_t close = s_.find('\'', i_ + 1);
        i_ = close == std::string_view::npos ? s_.size() : close + 1;
      } else if (c == '"') {
        // A ")" inside double quotes does not close the substitution, and a backslash there hides
        // the character after it, so \" does not end the quotes.
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') i_ = std::min(i_ + (s_[i_] == '\\' ? 2 : 1), s_.size());
        if (i_ < s_.size()) ++i_;
      } else {
        if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          break;
        }
        ++i_;
      }
    }
    // Quotes and backslashes stay in the body because it is split again later. If no closing ")"
    // was found, the body is the rest of the text.
    const std::string_view body = s_.substr(from, i_ - from);
    if (i_ < s_.size()) ++i_;  // the closing ")"
    word_ += opening;
    word_ += '(';
    word_ += body;
    word_ += ')';
    out_.substitutions.emplace_back(body);
  }

  // A view, so the text must outlive the Splitter.
  std::string_view s_;
  size_t i_ = 0;
  std::string word_;
  // True once the current word exists, even if it is still empty, as after an opening quote.
  bool started_ = false;
  std::vector<std::string> words_;
  CommandLineParts out_;
};

// A command that runs the command given in its own arguments.
struct Wrapper {
  std::string_view name;
  // Options whose value is the next word. Attached values, as in -n5 or --signal=KILL, need no
  // entry because they are a single word.
  std::vector<std::string_view> value_options;
  // Words of the wrapper's own before the command, such as the duration of timeout or the new root
  // of chroot.
  size_t operands;
};

// Built on first use and kept until exit, so the pointers from find_wrapper stay valid. The array
// size must match the rows: a missing row would leave an entry with an empty name, which an empty
// word would match.
const std::array<Wrapper, 15>& wrapper_table() {
  static const std::array<Wrapper, 15> table{{
      {"builtin", {}, 0},
      {"watch", {"-n", "--interval"}, 0},
      {"setsid", {}, 0},
      {"chroot", {"--userspec", "--groups"}, 1},
      {"busybox", {}, 0},
      {"command", {}, 0},
      {"exec", {"-a"}, 0},
      {"nohup", {}, 0},
      {"time", {"-f", "-o", "--format", "--output"}, 0},
      {"env", {"-u", "-C", "-S", "--unset", "--chdir", "--split-string"}, 0},
      {"xargs",
       {"-a", "-d", "-E", "-I", "-L", "-n", "-P", "-s", "--arg-file", "--delimiter", "--max-args",
        "--max-chars", "--max-lines", "--max-procs"},
       0},
      {"timeout", {"-k", "-s", "--kill-after", "--signal"}, 1},
      {"nice", {"-n", "--adjustment"}, 0},
      {"ionice", {"-c", "-n", "-p", "-P", "-u", "--class", "--classdata"}, 0},
      {"stdbuf", {"-e", "-i", "-o", "--error", "--input", "--output"}, 0},
  }};
  return table;
}

const Wrapper* find_wrapper(std::string_view name) {
  for (const auto& w : wrapper_table())
    if (w.name == name) return &w;
  return nullptr;
}

// NAME=value, and the forms the shell also takes as an assignment before a
// command: NAME+=value and NAME[index]=value. Missing those would take the
// word for the command and miss the one that runs.
bool is_assignment(std::string_view word) {
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  size_t i = 0;
  while (i < word.size() && name_char(word[i])) ++i;
  // At least one name character is needed, so "=x" is no assignment. For "a[0]+=x" the position
  // goes from 1 to 4 past the bracket, to 5 past the plus, and finds "=" there.
  if (i == 0) return false;
  if (i < word.size() && word[i] == '[') {
    const size_t close = word.find(']', i + 1);
    if (close == std::string_view::npos) return false;
    i = close + 1;
  }
  if (i < word.size() && word[i] == '+') ++i;
  return i < word.size() && word[i] == '=';
}

// A redirection word as drop_redirections reads it: after optional digits it
// begins with "<", ">" or "&>". `alone` when the operator has no target in
// the word (as in > or 2>>), so the next word is its target.
bool is_redirection(std::string_view w, bool& alone) {
  // A word of digits alone leaves nothing and is no redirection. "2>>" leaves ">>", which stands
  // alone; "2>&1" leaves ">&1", which carries its target.
  const std::string_view rest = w.substr(std::min(w.find_first_not_of("0123456789"), w.size()));
  if (rest.empty() || !(rest[0] == '<' || rest[0] == '>' || rest.starts_with("&>"))) return false;
  alone = rest.find_first_not_of("<>&") == std::string_view::npos;
  return true;
}

// Words that a command can follow directly. They are not separators for Splitter, so "then rm -rf
// x" arrives as one command whose first word has to be skipped.
bool is_keyword(std::string_view w) {
  static constexpr std::string_view kKeywords[] = {"!",    "{",    "if",    "do",    "then",
                                                   "elif", "else", "while", "until", "coproc"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), w) != std::end(kKeywords);
}

// The words before the first "--".
Words before_double_dash(Words args) {
  const auto it = std::find(args.begin(), args.end(), "--");
  return args.first(static_cast<size_t>(it - args.begin()));
}

bool any_arg(Words args, auto pred) { return std::any_of(args.begin(), args.end(), pred); }

// The `env -S` pre-check: the split string is read again as a line.
std::optional<std::string> env_split_line(Words words) {
  // Looks for env at any position, so it is also found behind another wrapper.
  const auto env = std::find_if(words.begin(), words.end(),
                                [](const std::string& w) { return base_name(w) == "env"; });
  if (env == words.end()) return std::nullopt;
  for (auto it = env + 1; it != words.end() && !it->empty() && (*it)[0] == '-'; ++it) {
    std::optional<std::string> split;
    Words rest;
    const std::string& w = *it;
    if (w == "-S" || w == "--split-string") {
      if (it + 1 == words.end()) return std::nullopt;
      split = *(it + 1);
      rest = Words(it + 2, words.end());
    } else if (w.starts_with("--split-string=")) {
      // 15 is the length of "--split-string=".
      split = w.substr(15);
      rest = Words(it + 1, words.end());
    } else if (w.starts_with("-S")) {
      split = w.substr(2);
      rest = Words(it + 1, words.end());
    } else {
      continue;
    }
    // The remaining words become arguments of the split command: env -S "rm -rf" x is read as "rm
    // -rf x".
    return *split + " " + join_words(rest);
  }
  return std::nullopt;
}

// One judgment of a line, with its nested texts. Every text read again
// (substitution bodies, -c texts, eval texts, split strings) is split anew,
// so a hostile line could make the rules read it many times over; the
// budget caps the bytes split for one judgment at a fixed multiple of the
// line's length, and a line that needs more counts as dangerous.
class Judge {
 public:
  // A line of 100 bytes may have 8 * 100 + 65536 = 66336 bytes split on its behalf.
  explicit Judge(size_t length) : budget_(kBudgetFactor * length + kBudgetFloor) {}

  bool line(std::string_view command, unsigned depth) {
    // Ends the recursion: a line nested past the limit is not read and counts as dangerous.
    if (depth > kMaxDangerDepth) return true;
    auto parts = split(command);
    if (!parts) return true;
    for (const auto& body : parts->substitutions)
      if (line(body, depth + 1)) return true;
    const auto& cmds = parts->commands;
    for (size_t k = 0; k < cmds.size(); ++k) {
      // "curl x | sh" is dangerous because sh takes its program from the pipe, while "curl x | sh
      // file" runs the file. Redirections are dropped first so that their targets are not taken
      // for that file. A pipe at the very end of the text has no next command to test.
      if (cmds[k].pipes_into_next && k + 1 < cmds.size()) {
        if (auto next = strip_wrappers(cmds[k + 1].words);
            next && reads_program_from_stdin(next->name, drop_redirections(next->args)))
          return true;
      }
      if (simple(cmds[k].words, depth)) return true;
    }
    return false;
  }

  bool simple(Words words, unsigned depth) {
    if (depth > kMaxDangerDepth) return true;
    // This has to come before strip_wrappers, which skips the value of -S as an ordinary option
    // value and would lose the command in it.
    if (auto text = env_split_line(words); text && line(*text, depth + 1)) return true;

    const auto cmd = strip_wrappers(words);
    // Nothing is left to run, as with bare assignments or a wrapper without a command.
    if (!cmd) return false;
    const std::string_view name = cmd->name;
    const Words args = cmd->args;

    if (name == "sudo" || name == "doas" || name == "dd" || name == "mkfs" || name.starts_with("mkfs."))
      return true;
    if (name == "rm")
      return (has_flag(args, 'r', "--recursive") || has_flag(args, 'R', "--recursive")) &&
             has_flag(args, 'f', "--force");
    if (name == "chmod")
      return has_flag(args, 'R', "--recursive") &&
             any_arg(args, [](const std::string& a) { return a == "777" || a == "0777"; });
    if (name == "find") return find(args, depth);
    if (name == "git") return git_is_dangerous(args);
    if (is_shell(name)) return shell(name, args, depth);
    if (name == "su" || name == "script") {
      const auto text = command_option_value(args);
      return text && line(*text, depth + 1);
    }
    if (name == "eval") {
      const std::string joined = join_words(args);
      // For eval "$(curl x)" the body is a plain curl to line(); the danger is that its output is
      // then run, which has_download catches.
      return has_download(joined) || line(joined, depth + 1);
    }
    if (name == "." || name == "source") return any_download(args);
    return false;
  }

  bool find(Words args, unsigned depth) {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-delete") return true;
      if (a == "-exec" || a == "-execdir" || a == "-ok" || a == "-okdir") {
        // Collects the command up to ";" or "+", or to the end if neither comes. In "find . -exec
        // rm -rf {} \;" -exec is argument 1 and ";" argument 5, so the three words between them
        // are judged.
        size_t end = i + 1;
        while (end < args.size() && args[end] != ";" && args[end] != "+") ++end;
        if (simple(args.subspan(i + 1, end - i - 1), depth + 1)) return true;
        i = end;
      }
    }
    return false;
  }

  bool has_download(std::string_view word) {
    // Every substitution begins with a backtick or a parenthesis.
    if (word.find_first_of("`(") == std::string_view::npos) return false;
    // Two splits are needed: the first takes the substitution bodies out of the word, the second
    // finds the commands within each body.
    auto parts = split(word);
    if (!parts) return true;
    for (const auto& body : parts->substitutions) {
      auto inner = split(body);
      if (!inner) return true;
      for (const auto& cmd : inner->commands) {
        const auto run = strip_wrappers(cmd.words);
        if (run && (run->name == "curl" || run->name == "wget")) return true;
      }
    }
    return false;
  }

 private:
  // Real lines, even ones nesting shells and substitutions four deep, split
  // a few times their length in all; the floor keeps short lines far from
  // the cap.
  static constexpr size_t kBudgetFactor = 8;
  static constexpr size_t kBudgetFloor = 64 * 1024;

  // Judge must split through here and not call split_command_line itself, or the text would not be
  // charged to the budget. No value means the budget is too small for this text.
  std::optional<CommandLineParts> split(std::string_view text) {
    if (text.size() > budget_) return std::nullopt;
    budget_ -= text.size();
    return split_command_line(text);
  }

  bool any_download(Words args) {
    return any_arg(args, [&](const std::string& a) { return has_download(a); });
  }

  bool shell(std::string_view name, Words args, unsigned depth) {
    // The program may be downloaded, as in bash <(curl x) or sh -c "$(curl x)", whatever the other
    // arguments are.
    if (any_download(args)) return true;
    if (auto text = shell_inline_command(args); text && line(*text, depth + 1)) return true;
    if (auto text = here_string_text(args)) {
      // A here-string is program text only if the shell reads its program from standard input;
      // with a script file it is mere data for that script.
      if (reads_program_from_stdin(name, drop_redirections(args))) return line(*text, depth + 1);
    }
    return false;
  }

  size_t budget_;
};

// One extra byte per word stands for the space between words, so the budget is close to that of
// the same command written as a line.
size_t words_length(Words words) {
  size_t n = words.size();
  for (const auto& w : words) n += w.size();
  return n;
}

}  // namespace

CommandLineParts split_command_line(std::string_view text) { return Splitter(text).run(); }

// Each call starts a new budget. Nested texts must therefore go through the methods of the running
// Judge, not back through these functions.
bool is_dangerous_command(std::string_view command, unsigned depth) {
  return Judge(command.size()).line(command, depth);
}

bool simple_command_is_dangerous(Words words, unsigned depth) {
  return Judge(words_length(words)).simple(words, depth);
}

bool has_download_substitution(std::string_view word) { return Judge(word.size()).has_download(word); }

bool find_is_dangerous(Words args, unsigned depth) { return Judge(words_length(args)).find(args, depth); }

// Traced for "A=1 nohup timeout -k 5 10 rm -rf x": the assignment and nohup are skipped, then
// timeout with -k and its value 5 and its operand 10, which leaves the name rm with the arguments
// "-rf x". The arguments are a view into words, which must outlive the result.
std::optional<WrappedCommand> strip_wrappers(Words words) {
  size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    // The shell allows redirections before the command ("2>/dev/null rm -rf x");
    // a process substitution there is no redirection but the command word.
    if (bool alone = false; is_redirection(w, alone) && !w.starts_with("<(") && !w.starts_with(">(")) {
      i += alone ? 2 : 1;
      continue;
    }
    if (is_assignment(w) || is_keyword(w)) {
      ++i;
      continue;
    }
    if (w == "function") {
      // Skips the keyword and the function's name; the "{" after them is a keyword, so the first
      // command of the body is found.
      i += 2;
      continue;
    }
    const std::string_view name = base_name(w);
    const Wrapper* wrapper = find_wrapper(name);
    if (!wrapper) return WrappedCommand{name, words.subspan(i + 1)};
    // After the wrapper's own words the outer loop starts over, which skips the assignments of env
    // and peels a wrapper inside a wrapper.
    ++i;
    // Redirections may stand among a wrapper's options and operands too
    // ("timeout >log 10 rm -rf x"); they are neither.
    auto skip_redirection = [&] {
      bool alone = false;
      if (i >= words.size() || !is_redirection(words[i], alone) || words[i].starts_with("<(") ||
          words[i].starts_with(">(")) {
        return false;
      }
      i += alone ? 2 : 1;
      return true;
    };
    while (i < words.size()) {
      if (skip_redirection()) continue;
      if (words[i].empty() || words[i][0] != '-') break;
      const std::string& opt = words[i];
      const bool takes_value = std::find(wrapper->value_options.begin(), wrapper->value_options.end(),
                                         opt) != wrapper->value_options.end();
      // This may step past the end when the value is missing; the loop conditions then stop the
      // scan.
      i += takes_value ? 2 : 1;
      if (opt == "--") break;
    }
    for (size_t left = wrapper->operands; left > 0 && i < words.size();) {
      if (skip_redirection()) continue;
      ++i;
      --left;
    }
  }
  return std::nullopt;
}

std::vector<std::string> drop_redirections(Words words) {
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    bool alone = false;
    if (!is_redirection(words[i], alone)) {
      out.push_back(words[i]);
      continue;
    }
    // For "-s", "2>", "log", "x" this leaves "-s" and "x".
    if (alone) ++i;  // the operator's target
  }
  return out;
}

bool reads_program_from_stdin(std::string_view name, Words args) {
  // Short options that supply the program in another way, such as -c for a shell or -m for python.
  // One of them anywhere in an option group means standard input is not the program.
  std::string_view letters;
  const bool shell = is_shell(name);
  if (shell)
    letters = "c";
  else if (name.starts_with("python") && utf8::char_count(name) >= 6)
    letters = "cm";
  else if (name == "node")
    letters = "ep";
  else if (name == "perl")
    letters = "eE";
  else if (name == "ruby")
    letters = "e";
  else if (name == "php")
    letters = "r";
  else
    return false;

  for (const std::string& a : args) {
    if (a == "--") return true;
    // A lone "-" names standard input. This must come before the option test below, which would
    // pass over it as an empty group.
    if (utf8::char_count(a) == 1) return a == "-";
    if (a.empty()) return false;
    if (a.starts_with("--")) {
      if (a == "--eval" || a == "--print" || a == "--command") return false;
      continue;
    }
    if (a[0] == '-') {
      const std::string_view opts = std::string_view(a).substr(1);
      if (opts.find_first_of(letters) != std::string_view::npos) return false;
      // With -s a shell reads standard input even if operands follow. The letters are tested first
      // because -c takes precedence.
      if (shell && opts.find('s') != std::string_view::npos) return true;
      continue;
    }
    // The first operand is the program file, so standard input is left to it as data.
    return false;
  }
  return true;
}

bool has_flag(Words args, char letter, std::string_view long_option) {
  for (const std::string& a : before_double_dash(args)) {
    if (a == long_option) return true;
    // Finds the letter anywhere in a group, so "-xrf" has f. The test of the second character
    // keeps long options out, or the r in "--force" would count as -r.
    if (utf8::char_count(a) >= 2 && a[0] == '-' && a[1] != '-' && a.find(letter, 1) != std::string::npos)
      return true;
  }
  return false;
}

bool git_is_dangerous(Words args) {
  size_t i = 0;
  static constexpr std::string_view kValueOptions[] = {"-C",          "-c",           "--git-dir",
                                                       "--work-tree", "--namespace",  "--config-env",
                                                       "--super-prefix"};
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty()) return false;
    if (a[0] != '-') break;
    // Skips the option's value too: in "git -C dir push" the scan goes from -C past dir to push.
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), a) != std::end(kValueOptions)) ++i;
  }
  if (i >= args.size()) return false;
  const std::string& sub = args[i];
  const Words a = args.subspan(i + 1);
  const auto any_is = [&](std::string_view v) { return any_arg(a, [&](const std::string& x) { return x == v; }); };

  if (sub == "push")
    return has_flag(a, 'f', "--force") || has_flag(a, 'd', "--delete") || any_is("--prune") ||
           any_is("--mirror") || any_arg(a, [](const std::string& x) {
             // The prefix also covers the form with "=ref". In a refspec a leading "+" forces the
             // update and a leading ":" deletes the remote ref.
             return x.starts_with("--force-with-lease") ||
                    (utf8::char_count(x) >= 2 && (x[0] == '+' || x[0] == ':'));
           });
  if (sub == "reset") return any_is("--hard");
  if (sub == "clean") return has_flag(a, 'f', "--force");
  if (sub == "stash") return !a.empty() && a[0] == "clear";
  if (sub == "switch") return has_flag(a, 'f', "--force") || any_is("--discard-changes");
  if (sub == "branch")
    return any_arg(before_double_dash(a),
                   [](const std::string& x) {
                     // -D is delete and force in one; a plain -d needs a force flag beside it to
                     // count.
                     return x.size() >= 2 && x[0] == '-' && x[1] != '-' && x.find('D') != std::string::npos;
                   }) ||
           (has_flag(a, 'd', "--delete") && has_flag(a, 'f', "--force"));
  // With --staged alone only the index changes; without it, or with --worktree added, files in the
  // working tree are overwritten.
  if (sub == "restore") return !has_flag(a, 'S', "--staged") || has_flag(a, 'W', "--worktree");
  if (sub == "checkout") return any_is(".") || any_is("--") || has_flag(a, 'f', "--force");
  return false;
}

std::optional<std::string> shell_inline_command(Words args) {
  bool c_seen = false;
  // The first operand, which is the command text only if -c was seen. It need not follow -c
  // directly: in "bash -c -e 'rm -rf x'" the option -e comes between them.
  std::optional<std::string> candidate;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      if (i + 1 < args.size()) candidate = args[i + 1];
      break;
    }
    if (utf8::char_count(a) < 2) {
      candidate = a;
      break;
    }
    if (a[0] == '-' || a[0] == '+') {
      if (a == "--init-file" || a == "--rcfile" || a == "-o" || a == "+o" || a == "-O" || a == "+O") {
        // These options take the next word; without the skip, its value would be mistaken for the
        // command text.
        if (++i >= args.size()) break;
      } else if (!a.starts_with("--") && a.find('c', 1) != std::string::npos) {
        c_seen = true;
      }
      continue;
    }
    candidate = a;
    break;
  }
  // Without -c the operand is a script file, not text to judge.
  if (c_seen && candidate) return candidate;
  return std::nullopt;
}

std::optional<std::string> command_option_value(Words args) {
  const Words head = before_double_dash(args);
  for (size_t i = 0; i < head.size(); ++i) {
    const std::string& a = head[i];
    if (a.starts_with("--command=")) return a.substr(10);
    // A group counts only if c is its last letter, since the value is then the next word, as in su
    // -lc 'text'.
    const bool takes_next = a == "--command" || (a.size() >= 2 && a[0] == '-' && a[1] != '-' && a.back() == 'c');
    if (takes_next && i + 1 < head.size()) return head[i + 1];
  }
  return std::nullopt;
}

std::optional<std::string> here_string_text(Words args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("<<<")) continue;
    // The text may be joined to the operator or be the next word; quotes are already gone, so
    // <<<'rm -rf x' arrives as one word.
    if (a.size() > 3) return a.substr(3);
    if (i + 1 < args.size()) return args[i + 1];
  }
  return std::nullopt;
}

}  // namespace pebbbblers
