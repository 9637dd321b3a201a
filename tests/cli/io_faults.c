/* Faults of the system's output calls, for the tests of vukconv's output: preloaded
 * (LD_PRELOAD), it is told by the environment what to break.
 *
 *   VUK_FAULT_FSYNC=1      fsync and fdatasync fail with EIO, having done nothing
 *   VUK_FAULT_CLOSE=1      close of the tool's temporary output file (a name with ".vukconv-")
 *                          closes it, then fails with EIO
 *   VUK_FAULT_WRITE_CAP=N  write and writev on any descriptor but standard error write at most
 *                          N bytes a call, as a pipe or a disk may (a short write)
 *   VUK_FAULT_TRACE=1      no fault: each write and writev to standard output is logged with
 *                          the bytes it was given ("write N")
 *
 * Each fault met is counted in the file named by VUK_FAULT_LOG, one line a call ("fsync",
 * "close", "short"), so that a test sees the fault was met. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

typedef int (*fd_call)(int);
typedef ssize_t (*write_call)(int, const void*, size_t);
typedef ssize_t (*writev_call)(int, const struct iovec*, int);

/* The next definition of `name`, the system's (as a function pointer, by its bytes: ISO C has
 * no conversion between object and function pointers). */
#define NEXT(type, name, var)                                                                      \
  type var;                                                                                        \
  do {                                                                                             \
    void* found = dlsym(RTLD_NEXT, name);                                                          \
    memcpy(&var, &found, sizeof var);                                                              \
  } while (0)

static long setting(const char* name) {
  const char* value = getenv(name);
  return value != NULL ? strtol(value, NULL, 10) : 0;
}

static void note(const char* what) {
  const char* path = getenv("VUK_FAULT_LOG");
  if (path == NULL) return;
  int saved = errno;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    NEXT(write_call, "write", real_write);
    char line[40];
    int n = snprintf(line, sizeof line, "%s\n", what);
    if (real_write(fd, line, (size_t)n) < 0) {
      /* nothing to do: the count is only a hint for the test */
    }
    NEXT(fd_call, "close", real_close);
    real_close(fd);
  }
  errno = saved;
}

static int fail_sync(void) {
  note("fsync");
  errno = EIO;
  return -1;
}

int fsync(int fd) {
  if (setting("VUK_FAULT_FSYNC") != 0) return fail_sync();
  NEXT(fd_call, "fsync", real);
  return real(fd);
}

int fdatasync(int fd) {
  if (setting("VUK_FAULT_FSYNC") != 0) return fail_sync();
  NEXT(fd_call, "fdatasync", real);
  return real(fd);
}

static int is_temporary(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = '\0';
  return strstr(target, ".vukconv-") != NULL;
}

int close(int fd) {
  NEXT(fd_call, "close", real);
  const int faulty = setting("VUK_FAULT_CLOSE") != 0 && is_temporary(fd);
  const int r = real(fd);
  if (!faulty || r != 0) return r;
  note("close");
  errno = EIO;
  return -1;
}

static size_t cap_of(int fd, size_t n) {
  if (fd == STDOUT_FILENO && setting("VUK_FAULT_TRACE") != 0) {
    char line[32];
    snprintf(line, sizeof line, "write %zu", n);
    note(line);
  }
  const long cap = fd != STDERR_FILENO ? setting("VUK_FAULT_WRITE_CAP") : 0;
  if (cap <= 0 || n <= (size_t)cap) return n;
  note("short");
  return (size_t)cap;
}

ssize_t write(int fd, const void* buf, size_t n) {
  NEXT(write_call, "write", real);
  return real(fd, buf, cap_of(fd, n));
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  NEXT(writev_call, "writev", real);
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  const size_t cap = cap_of(fd, total);
  if (cap == total) return real(fd, iov, count);
  /* The first cap bytes of the parts: whole parts, then the start of one. */
  struct iovec capped[IOV_MAX];
  int used = 0;
  for (size_t left = cap; used < count && used < IOV_MAX && left != 0; ++used) {
    capped[used] = iov[used];
    if (capped[used].iov_len > left) capped[used].iov_len = left;
    left -= capped[used].iov_len;
  }
  return real(fd, capped, used);
}
