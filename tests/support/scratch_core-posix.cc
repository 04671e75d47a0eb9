// Scratch folders over POSIX and Linux calls: see scratch_core.h.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/scratch_core.h"

namespace scratch {
namespace {

// Clears only the immutable flag and keeps the file's other flags, ignoring any failure.
// O_NOFOLLOW makes open fail on a symbolic link, so no link is followed.
void ClearImmutable(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  close(fd);
}

int ClearOne(const char* path, const struct stat*, int, struct FTW*) {
  ClearImmutable(path);
  return 0;
}

// FTW_DEPTH reports a folder as FTW_DP after its entries, so rmdir sees it once they have gone.
// Errors are ignored, so one stuck entry does not stop the rest.
int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

}  // namespace

TempFolder::TempFolder(const char* prefix) {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. For TMPDIR=/var/tmp and prefix p, the pattern is
  // /var/tmp/p-XXXXXX.
  std::string pattern = base != nullptr && base[0] != '\0' ? base : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += std::string(prefix) + "-XXXXXX";
  // mkdtemp rewrites the six X's in place, so it needs a writable, zero-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    why_ = "mkdtemp " + pattern + ": " + strerror(errno);
    return;
  }
  char resolved[PATH_MAX];
  // realpath resolves any symbolic links in the path. If it fails, the unresolved name is kept.
  path_ = realpath(name.data(), resolved) != nullptr ? resolved : name.data();
}

TempFolder::~TempFolder() {
  // A folder that was never made leaves nothing to remove.
  if (path_.empty()) return;
  // Flags first, from the top: an immutable folder keeps its entries.
  nftw(path_.c_str(), ClearOne, 16, FTW_PHYS);
  nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace scratch
