/* A stand-in for the app during the hook benchmark: accepts connections one
 * after the other, reads each one's first line and closes it. On SIGTERM it
 * prints how many lines it got. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static volatile sig_atomic_t stop = 0;
static void on_term(int sig) {
  (void)sig;
  stop = 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
    return 2;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, NULL);
  signal(SIGPIPE, SIG_IGN);
  struct sockaddr_un addr = {.sun_family = AF_UNIX};
  strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  unlink(argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 128) != 0) {
    perror("listen");
    return 1;
  }
  unsigned long lines = 0;
  static char buf[1 << 16];
  while (!stop) {
    int c = accept(fd, NULL, NULL);
    if (c < 0) continue;
    for (;;) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (memchr(buf, '\n', (size_t)n)) {
        lines++;
        break;
      }
    }
    close(c);
  }
  printf("%lu\n", lines);
  unlink(argv[1]);
  return 0;
}
