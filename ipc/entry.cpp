#include "ipc/entry.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <exception>

#include "core/utf8.hpp"

namespace pebbbblers {

Mode select_mode(std::span<const std::string_view> args) {
  if (args.empty()) return Mode::App;
  if (args[0] == "hook") return Mode::Hook;
  if (args[0] == "mcp") return Mode::Mcp;
  return Mode::App;
}

std::string flag_value(std::span<const std::string_view> words, std::string_view name) {
  std::string result;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word == name) {
      if (i + 1 < words.size()) {
        result = words[i + 1];
        ++i;
      } else {
        result.clear();
      }
    } else if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
      result = word.substr(name.size() + 1);
    }
  }
  return result;
}

AgentKind agent_from_option(std::string_view text) {
  if (text == "codex") return AgentKind::Codex;
  if (text == "gemini") return AgentKind::Gemini;
  return AgentKind::ClaudeCode;
}

HookOptions hook_options(std::span<const std::string_view> words) {
  HookOptions options;
  // Arguments need not be UTF-8; what goes on the wire must be.
  options.config_dir = utf8::lossy(flag_value(words, "--config-dir"));
  options.agent = agent_from_option(flag_value(words, "--agent"));
  return options;
}

std::optional<std::string> read_event_text(int fd, std::size_t limit) {
  // Read through a stack buffer: growing the string itself would zero-fill
  // (and so fault in) far more memory than a typical event needs.
  std::string text;
  char chunk[65536];
  while (text.size() < limit) {
    std::size_t want = std::min(sizeof chunk, limit - text.size());
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) break;  // not open: reads as empty
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::map<std::string, std::string> utf8_environment(char** envp) {
  std::map<std::string, std::string> out;
  if (envp == nullptr) return out;
  for (char** p = envp; *p != nullptr; ++p) {
    std::string_view entry(*p);
    std::size_t eq = entry.find('=', entry.empty() ? 0 : 1);
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (!utf8::is_valid(name) || !utf8::is_valid(value)) continue;
    out.insert_or_assign(std::string(name), std::string(value));
  }
  return out;
}

std::uint64_t epoch_ms(long long seconds, long nanoseconds) {
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * 1000u + static_cast<std::uint64_t>(nanoseconds) / 1'000'000u;
}

std::uint64_t wall_clock_ms() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return epoch_ms(ts.tv_sec, ts.tv_nsec);
}

void reopen_closed_std_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {

[[noreturn]] void exit_quietly() { ::_exit(0); }

void exit_quietly_on_signal(int) { ::_exit(0); }

}  // namespace

void make_faults_silent() {
  std::set_terminate(exit_quietly);
  struct sigaction action{};
  action.sa_handler = exit_quietly_on_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

}  // namespace pebbbblers
