#include "app/listener.hpp"

#include <unistd.h>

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

}  // namespace pebbbblers
