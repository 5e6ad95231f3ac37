#pragma once
// An X server of the caller's own, for tests and benchmarks of windows.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace pebbbblers::desktop_testing {

// Output of a command line run with the test's display.
inline std::string run_command(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The children of `parent`, only those of the kernel name `comm` if given
// (cut at 15 characters: "WebKitWebProces").
inline std::vector<pid_t> child_pids(pid_t parent, const std::string& comm = "") {
  std::vector<pid_t> out;
  std::istringstream in(run_command("pgrep -P " + std::to_string(parent) + (comm.empty() ? "" : " -x '" + comm + "'")));
  for (pid_t pid; in >> pid;) out.push_back(pid);
  return out;
}

class Xvfb {
 public:
  // Starts on a display number the server picks itself, so tests can run
  // side by side.
  bool start(const std::string& screen = "1920x1080x24") {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server must end with the test: a test process that keeps its
      // display to the end never runs this object's destructor.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(0);
      ::close(fds[0]);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace pebbbblers::desktop_testing
