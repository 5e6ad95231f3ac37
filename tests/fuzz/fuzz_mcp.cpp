// The MCP server over any standard input; answers go to /dev/null.
#include <fcntl.h>

#include "ipc/mcp.hpp"
#include "fuzz_support.hpp"

using namespace pebbbblers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  fuzz::MemoryFile input(fuzz::as_text(data, size));
  if (input.fd() < 0 || null_fd < 0) return 0;
  run_mcp_server(input.fd(), null_fd);
  return 0;
}
