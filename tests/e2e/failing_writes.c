/* A stand-in for a file system that goes wrong, preloaded into the program
 * (LD_PRELOAD):
 *  - every data write into a file of the folder QUILLMOOR_FAIL_DIR, from the
 *    QUILLMOOR_FAIL_AT-th on (counted from 1), fails with the errno
 *    QUILLMOOR_FAIL_ERRNO (EIO when unset), or only QUILLMOOR_FAIL_COUNT of
 *    them when that is set; writes to any other file go through;
 *  - with QUILLMOOR_NO_LOCKS set, it takes no locks: fcntl(2)'s locking
 *    commands fail with ENOLCK, as on a file system without them;
 *  - with QUILLMOOR_CUT_AT set instead, the QUILLMOOR_CUT_AT-th data write
 *    into a file of that folder first cuts the file to nothing, as another
 *    program that takes no lock might, and then goes through;
 *  - with QUILLMOOR_APPEND_AT set to data write numbers ("2", or "1,2"),
 *    each of those data writes into a file of that folder first appends the
 *    line "theirs=<its number>" at the file's end, as another program that
 *    takes no lock might, and then goes through, or fails as
 *    QUILLMOOR_FAIL_AT says;
 *  - with QUILLMOOR_SHOW_WRITES set, each data write into a file of the
 *    folder QUILLMOOR_FAIL_DIR first says "[write]" on standard error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

static long g_writes;

/* Whether n is among the comma-separated numbers of list. */
static int Listed(const char* list, long n) {
  char* end;
  for (;;) {
    if (strtol(list, &end, 10) == n) return 1;
    if (*end != ',') return 0;
    list = end + 1;
  }
}

/* Whether this write into fd is one that fails. */
static int Fails(int fd) {
  const char* folder = getenv("QUILLMOOR_FAIL_DIR");
  const char* at = getenv("QUILLMOOR_FAIL_AT");
  const char* cut_at = getenv("QUILLMOOR_CUT_AT");
  const char* append_at = getenv("QUILLMOOR_APPEND_AT");
  char link[64], path[4096];
  ssize_t length;
  if (folder == NULL || (at == NULL && cut_at == NULL && append_at == NULL)) {
    return 0;
  }
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  if (strncmp(path, folder, strlen(folder)) != 0 ||
      path[strlen(folder)] != '/') {
    return 0;
  }
  if (getenv("QUILLMOOR_SHOW_WRITES") != NULL) {
    REAL("write", ssize_t(*)(int, const void*, size_t))(2, "[write]\n", 8);
  }
  ++g_writes;
  if (append_at != NULL && Listed(append_at, g_writes)) {
    const int theirs = open(path, O_WRONLY | O_APPEND);
    char line[32];
    const int length = snprintf(line, sizeof line, "theirs=%ld\r\n", g_writes);
    if (theirs >= 0) {
      REAL("write", ssize_t(*)(int, const void*, size_t))(theirs, line, length);
      close(theirs);
    }
  }
  if (cut_at != NULL) {
    if (g_writes == atol(cut_at) && ftruncate(fd, 0) != 0) return 0;
    return 0;
  }
  if (at == NULL || g_writes < atol(at)) return 0;
  if (getenv("QUILLMOOR_FAIL_COUNT") != NULL &&
      g_writes >= atol(at) + atol(getenv("QUILLMOOR_FAIL_COUNT"))) {
    return 0;
  }
  errno = getenv("QUILLMOOR_FAIL_ERRNO") != NULL
              ? atoi(getenv("QUILLMOOR_FAIL_ERRNO"))
              : EIO;
  return 1;
}

ssize_t write(int fd, const void* data, size_t count) {
  if (Fails(fd)) return -1;
  return REAL("write", ssize_t(*)(int, const void*, size_t))(fd, data, count);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t at) {
  if (Fails(fd)) return -1;
  return REAL("pwrite", ssize_t(*)(int, const void*, size_t, off_t))(fd, data,
                                                                     count, at);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t at) {
  if (Fails(fd)) return -1;
  return REAL("pwrite64", ssize_t(*)(int, const void*, size_t, off_t))(
      fd, data, count, at);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  if (Fails(fd)) return -1;
  return REAL("writev", ssize_t(*)(int, const struct iovec*, int))(fd, parts,
                                                                   count);
}

ssize_t pwritev2(int fd, const struct iovec* parts, int count, off_t at,
                 int flags) {
  if (Fails(fd)) return -1;
  return REAL("pwritev2", ssize_t(*)(int, const struct iovec*, int, off_t,
                                     int))(fd, parts, count, at, flags);
}

ssize_t pwritev64v2(int fd, const struct iovec* parts, int count, off_t at,
                    int flags) {
  if (Fails(fd)) return -1;
  return REAL("pwritev64v2", ssize_t(*)(int, const struct iovec*, int, off_t,
                                        int))(fd, parts, count, at, flags);
}

static int NoLock(int command) {
  return getenv("QUILLMOOR_NO_LOCKS") != NULL &&
         (command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
          command == F_OFD_SETLKW || command == F_GETLK ||
          command == F_OFD_GETLK);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  void* argument;
  va_start(arguments, command);
  argument = va_arg(arguments, void*);
  va_end(arguments);
  if (NoLock(command)) {
    errno = ENOLCK;
    return -1;
  }
  return REAL("fcntl", int (*)(int, int, ...))(fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  va_list arguments;
  void* argument;
  va_start(arguments, command);
  argument = va_arg(arguments, void*);
  va_end(arguments);
  if (NoLock(command)) {
    errno = ENOLCK;
    return -1;
  }
  return REAL("fcntl64", int (*)(int, int, ...))(fd, command, argument);
}
