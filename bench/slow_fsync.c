// LD_PRELOAD shim: fsync and fdatasync of anything under $SLOW_FSYNC_DIR
// take $SLOW_FSYNC_MS (200 by default) longer, as on a slow or busy disk.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int is_slow(int fd) {
  const char* dir = getenv("SLOW_FSYNC_DIR");
  if (dir == NULL || *dir == '\0') return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  size_t len = strlen(dir);
  return strncmp(path, dir, len) == 0 && (path[len] == '\0' || path[len] == '/');
}

static void stall(void) {
  const char* ms = getenv("SLOW_FSYNC_MS");
  long v = ms != NULL ? atol(ms) : 200;
  struct timespec t = {v / 1000, (v % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  if (is_slow(fd)) stall();
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  if (is_slow(fd)) stall();
  return real(fd);
}
