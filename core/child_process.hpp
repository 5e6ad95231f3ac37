#pragma once
// Running a helper program (git, claude, the login shell) under a deadline.
//
// The child never shares anything with the app by accident: standard input
// is /dev/null, no descriptor but its three streams reaches it, every signal
// has its default disposition and none is blocked, and it leads a process
// group of its own, so whatever it starts goes down with it when the deadline
// passes. Output is read on short-lived detached threads while the child
// runs, so a chatty child never stalls on a full pipe, and the deadline also
// bounds the wait for that output: a grandchild that keeps a pipe open
// cannot hold the caller.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace pebbbblers {

enum class ChildStream {
  Discard,  // connected to /dev/null
  Pipe,     // read by the app
};

// When the output of a finished child is awaited.
enum class OutputWait {
  Always,     // whatever the exit status
  OnSuccess,  // only after exit status 0; otherwise the streams count as empty
};

struct EnvChange {
  std::string name;
  std::optional<std::string> value;  // none removes the variable
};

struct ChildCommand {
  // A path, or a bare name looked up in the app's own PATH.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // Applied in order over the app's environment; everything else is inherited.
  std::vector<EnvChange> env;
  // None keeps the app's working folder.
  std::optional<std::string> working_dir;
  ChildStream out = ChildStream::Pipe;
  ChildStream err = ChildStream::Pipe;
  OutputWait output_wait = OutputWait::Always;
  // From the start of the child; covers its run and the reading of its output.
  std::chrono::milliseconds deadline{20'000};
  // Bytes kept of each stream; the rest is read and dropped so the child
  // never blocks.
  std::size_t out_cap = 16 * 1024 * 1024;
  std::size_t err_cap = 1024 * 1024;
};

struct ChildOutput {
  std::string out;
  std::string err;
  // Exited normally: `code` is the exit status; otherwise `code` is the signal.
  bool exited = false;
  int code = 0;
  // A stream cut at its cap.
  bool out_truncated = false;
  bool err_truncated = false;
  // A piped stream whose end did not come before the deadline (something
  // the child left behind held it open). Its bytes are not kept.
  bool out_incomplete = false;
  bool err_incomplete = false;
  // A reader thread's read failed; the bytes before it are kept.
  bool read_failed = false;

  bool success() const { return exited && code == 0; }
};

struct ChildFailure {
  enum class Kind {
    Start,     // the child could not be started
    Poll,      // asking whether it had exited failed
    TimedOut,  // still running at the deadline; killed with its group
  };
  Kind kind = Kind::Start;
  int errnum = 0;       // for Start and Poll
  std::string message;  // the system's text for errnum; empty for TimedOut
};

// Runs the command on the calling thread, polling every 20 ms. A timed-out
// child is killed with SIGKILL together with its process group and reaped
// (in the background when it does not go at once). Only a failure to start a
// reader thread escapes, as std::system_error, after the child is killed.
Expected<ChildOutput, ChildFailure> run_child(const ChildCommand& command);

}  // namespace pebbbblers
