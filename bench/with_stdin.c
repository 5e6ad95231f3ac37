/* with_stdin FILE [NAME=VALUE...] PROGRAM [ARG...]: runs PROGRAM with FILE
 * as standard input (and the variables set), in place of itself. hyperfine
 * without a shell gives its commands no input; this costs one exec of a
 * small static program. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE [NAME=VALUE...] PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || dup2(fd, 0) < 0) {
    perror(argv[1]);
    return 2;
  }
  close(fd);
  int i = 2;
  for (; i < argc && strchr(argv[i], '=') && argv[i][0] != '/' && argv[i][0] != '.'; ++i) putenv(argv[i]);
  if (i == argc) return 2;
  execv(argv[i], argv + i);
  perror(argv[i]);
  return 127;
}
