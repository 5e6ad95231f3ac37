#include "app/intake/listener.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "core/file_read.hpp"
#include "core/folders.hpp"
#include "core/paths.hpp"
#include "core/log.hpp"
#include "core/result.hpp"
#include "ipc/socket.hpp"

namespace pebbbblers {

HookListener& HookListener::operator=(HookListener&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = std::move(other.socket_);
    path_ = std::move(other.path_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void HookListener::close() {
  if (socket_.valid()) {
    socket_.reset();
    if (!path_.empty()) (void)::unlink(path_.c_str());
  }
  lock_.reset();
}

namespace {

Error os_error(int errnum) { return make_error(os_error_text(errnum)); }

// The folder must be a real folder of ours, private to us.
Result<void> secure_folder(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) return make_error(folder + " is not a plain folder");
    return os_error(err);
  }
  struct stat st{};
  if (::fstat(dir.get(), &st) != 0) return os_error(errno);
  if (!S_ISDIR(st.st_mode)) return make_error(folder + " is not a plain folder");
  if (st.st_uid != ::geteuid()) return make_error(folder + " belongs to another user");
  if (::fchmod(dir.get(), 0700) != 0) return os_error(errno);
  return {};
}

Result<UniqueFd> take_lock(const std::string& lock_path) {
  UniqueFd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return os_error(errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
  int err = errno;
  if (err == EWOULDBLOCK) return make_error("another Pebblers instance is listening");
  if (err == ENOSYS || err == ENOLCK || err == EOPNOTSUPP) {
    log_line("the socket folder cannot be locked (" + os_error_text(err) + "); listening without");
    return UniqueFd();
  }
  return os_error(err);
}

Result<UniqueFd> bind_socket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.find('\0') != std::string::npos || path.size() + 1 > sizeof addr.sun_path) {
    return make_error("the socket path does not fit in a unix socket address");
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int bind_errno = 0;
  auto try_bind = [&]() -> Result<UniqueFd> {
    bind_errno = 0;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return os_error(errno);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      bind_errno = errno;
      return os_error(bind_errno);
    }
    // The kernel caps the backlog at the largest it allows.
    if (::listen(fd.get(), INT_MAX) != 0) return os_error(errno);
    return fd;
  };
  auto first = try_bind();
  if (first || (bind_errno != EADDRINUSE && bind_errno != EEXIST)) return first;
  // A socket file left by an earlier run; safe to replace, since the folder
  // was checked to be ours and private before.
  (void)::unlink(path.c_str());
  return try_bind();
}

Result<HookListener> prepare(const std::string& id) {
  auto folder = socket_folder();
  if (!folder) return std::move(folder).take_error();
  // Each new folder private from the start; existing ones are checked below.
  if (auto made = create_folders(*folder, 0700); !made) return make_error(made.error());
  if (auto safe = secure_folder(*folder); !safe) return make_error(safe.error());
  auto path = socket_path(id);  // fails with "socket id names no file" when the id has no name
  if (!path) return std::move(path).take_error();
  auto lock = take_lock(*path + ".lock");
  if (!lock) return std::move(lock).take_error();
  if (auto probe = connect_socket(id); probe) return make_error("another Pebblers instance is listening");
  auto sock = bind_socket(*path);
  if (!sock) return std::move(sock).take_error();
  return HookListener(std::move(*sock), *path, std::move(*lock));
}

}  // namespace

std::optional<HookListener> open_hook_listener() {
  std::string id = socket_id();
  auto listener = prepare(id);
  if (!listener) {
    log_line("cannot listen on " + id + ": " + listener.error());
    return std::nullopt;
  }
  log_line("listening on " + id);
  return std::move(*listener);
}

}  // namespace pebbbblers
