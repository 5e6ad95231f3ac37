#pragma once
// The app's end of the hook socket: a private folder, a single-instance lock
// and a bound listening socket.
#include <optional>
#include <string>

#include "core/fd.hpp"

namespace pebbbblers {

// Closing it closes the socket, removes the socket file it created and
// releases the lock. Held by exactly one owner at a time.
class HookListener {
 public:
  HookListener(UniqueFd socket, std::string path, UniqueFd lock)
      : socket_(std::move(socket)), path_(std::move(path)), lock_(std::move(lock)) {}
  HookListener(HookListener&&) noexcept = default;
  HookListener& operator=(HookListener&&) noexcept;
  HookListener(const HookListener&) = delete;
  HookListener& operator=(const HookListener&) = delete;
  ~HookListener() { close(); }

  int fd() const { return socket_.get(); }
  const std::string& path() const { return path_; }
  bool has_lock() const { return lock_.valid(); }
  void close();

 private:
  UniqueFd socket_;
  std::string path_;
  UniqueFd lock_;
};

// Makes the socket folder safe, takes the lock, probes for a running
// instance and binds. Logs its outcome; gives nothing on failure.
std::optional<HookListener> open_hook_listener();

}  // namespace pebbbblers
