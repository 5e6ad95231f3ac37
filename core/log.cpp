#include "core/log.hpp"

#include <unistd.h>

#include <string>

namespace pebbbblers {

void log_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 12);
  line += "[pebblers] ";
  line += message;
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace pebbbblers
