/* hook_spawn_times RUNS FILE NAME=PROGRAM[,ARG...]...: starts each program
 * RUNS times, in turn, with FILE as standard input and standard output on
 * /dev/null, timing each run from spawn to exit on the monotonic clock and
 * reading each child's peak RSS from wait4. Prints one line per program:
 *   NAME median_ms p95_ms max_rss_kib
 * No shell and no wrapper sit between the clock and the program; all of
 * them get this program's environment. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s RUNS FILE NAME=PROGRAM[,ARG...]...\n", argv[0]);
    return 2;
  }
  int runs = atoi(argv[1]);
  const char* input = argv[2];
  int count = argc - 3;
  char** names = calloc((size_t)count, sizeof *names);
  char*** args = calloc((size_t)count, sizeof *args);
  double* times = calloc((size_t)count * (size_t)runs, sizeof *times);
  long* rss = calloc((size_t)count, sizeof *rss);
  for (int c = 0; c < count; ++c) {
    char* named = argv[3 + c];
    char* eq = strchr(named, '=');
    if (!eq) return 2;
    *eq = '\0';
    names[c] = named;
    args[c] = calloc(16, sizeof(char*));
    int n = 0;
    for (char* part = strtok(eq + 1, ","); part && n < 15; part = strtok(NULL, ",")) args[c][n++] = part;
  }
  for (int r = 0; r < runs; ++r) {
    for (int c = 0; c < count; ++c) {
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 0, input, O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      struct timespec a, b;
      clock_gettime(CLOCK_MONOTONIC, &a);
      pid_t pid;
      if (posix_spawn(&pid, args[c][0], &fa, NULL, args[c], environ) != 0) {
        perror(args[c][0]);
        return 1;
      }
      int status;
      struct rusage usage;
      wait4(pid, &status, 0, &usage);
      clock_gettime(CLOCK_MONOTONIC, &b);
      posix_spawn_file_actions_destroy(&fa);
      times[c * runs + r] = (double)(b.tv_sec - a.tv_sec) * 1e3 + (double)(b.tv_nsec - a.tv_nsec) / 1e6;
      if (usage.ru_maxrss > rss[c]) rss[c] = usage.ru_maxrss;
    }
  }
  for (int c = 0; c < count; ++c) {
    double* t = times + c * runs;
    qsort(t, (size_t)runs, sizeof *t, by_value);
    printf("%s %.3f %.3f %ld\n", names[c], t[runs / 2], t[(runs * 95) / 100], rss[c]);
  }
  return 0;
}
