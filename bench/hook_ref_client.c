/* The least a hook client can do: read the event from standard input,
 * connect to the app's socket and write one envelope line. The benchmark
 * compares `pebbbblers hook` against it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(void) {
  static char event[8 << 20];
  size_t len = 0;
  ssize_t n;
  while (len < sizeof event && (n = read(0, event + len, sizeof event - len)) > 0) len += (size_t)n;
  while (len > 0 && (event[len - 1] == '\n' || event[len - 1] == ' ')) len--;

  const char* home = getenv("HOME");
  const char* id = getenv("PEBBLERS_SOCKET");
  if (!home || !id) return 0;
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  if (snprintf(addr.sun_path, sizeof addr.sun_path, "%s/.pebblers/%s", home, id) >= (int)sizeof addr.sun_path) return 0;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return 0;

  static const char head[] = "{\"v\":1,\"configDir\":\"x\",\"receivedAtMs\":0,\"event\":";
  const char tail[] = "}\n";
  if (send(fd, head, sizeof head - 1, MSG_NOSIGNAL) < 0) return 0;
  for (size_t off = 0; off < len;) {
    ssize_t w = send(fd, event + off, len - off, MSG_NOSIGNAL);
    if (w <= 0) return 0;
    off += (size_t)w;
  }
  send(fd, tail, 2, MSG_NOSIGNAL);
  close(fd);
  return 0;
}
