// The scratch folders of the Linux build, over POSIX and Linux calls.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <linux/fs.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/scratch.h"

namespace scratch {
namespace {

// Joins `what` with the text of the current errno. Call it straight after the failing call, before
// anything else can set errno again.
std::string Reason(const char* what) {
  return std::string(what) + ": " + strerror(errno);
}

// Set once the process has its own mount namespace, so later mounts from any Folder reuse that
// namespace without unsharing again. It is never cleared.
bool g_in_own_namespace = false;

bool EnterOwnMountNamespace(std::string* why) {
  if (g_in_own_namespace) return true;
  // Creating a mount namespace needs CAP_SYS_ADMIN. If the private remount below fails, the flag
  // stays false, so the next call runs both steps again.
  if (unshare(CLONE_NEWNS) != 0) {
    *why = Reason("unshare(CLONE_NEWNS)");
    return false;
  }
  // Nothing mounted here may reach the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = Reason("making mounts private");
    return false;
  }
  g_in_own_namespace = true;
  return true;
}

}  // namespace

// path_ is copied from temp_, which works because temp_ is declared first. An empty path records a
// failure but lets the test go on.
Folder::Folder() : temp_("quillmoor"), path_(temp_.path()) {
  if (path_.empty()) ADD_FAILURE() << temp_.why();
}

Folder::~Folder() {
  // What the engine holds pending for files here lands before they go, not
  // at the program's exit into a folder that is no more.
  DropProfileCacheForTesting();
  // Detaches in the reverse order of mounting, so a mount made on top of an earlier one goes
  // first. MNT_DETACH unmounts even while the mount is busy, and errors are ignored. temp_ removes
  // the folder only after this body, once the mounts are gone.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
    umount2(it->c_str(), MNT_DETACH);
  }
}

std::string Folder::Path(const std::string& name) const {
  return path_ + "/" + name;
}

void Folder::Write(const std::string& name, const std::string& bytes) const {
  WriteBytes(Path(name), bytes);
}

std::string Folder::Read(const std::string& name) const {
  // A leading '/' marks an absolute path, which is used as it is. An empty name reads the
  // terminating zero here and is joined to the folder.
  return ReadBytes(name[0] == '/' ? name : Path(name));
}

void Folder::MakeFolder(const std::string& name) const {
  // On failure ASSERT_EQ returns only from this function, not from the calling test.
  ASSERT_EQ(mkdir(OnDisk(Path(name)).c_str(), 0755), 0) << Reason(name.c_str());
}

namespace {
// nftw's callback takes no user pointer, so Contents passes its listing and the folder's path
// length to ListOne through these globals. Only one Contents call may run at a time.
std::vector<std::pair<std::string, std::string>>* g_listing = nullptr;
size_t g_prefix = 0;
int ListOne(const char* path, const struct stat* info, int type, struct FTW*) {
  if (strlen(path) <= g_prefix) return 0;  // the folder itself
  // Skips the folder's path and the '/' after it. For /tmp/q-ab12 (11 bytes) and the entry
  // /tmp/q-ab12/x/y, relative is "x/y".
  std::string relative = path + g_prefix + 1;
  // With FTW_PHYS a symbolic link is not followed and info describes the link itself, so a link
  // lands in the last branch with empty bytes.
  if (type == FTW_D) {
    g_listing->emplace_back(relative + "/", "");
  } else if (S_ISREG(info->st_mode)) {
    g_listing->emplace_back(relative, ReadBytes(path));
  } else {  // a pipe or the like: opening it could wait forever
    g_listing->emplace_back(relative, "");
  }
  return 0;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> Folder::Contents() const {
  std::vector<std::pair<std::string, std::string>> listing;
  g_listing = &listing;
  g_prefix = path_.size();
  // 16 caps how many descriptors nftw holds open at once. Its result is not checked.
  nftw(path_.c_str(), ListOne, 16, FTW_PHYS);
  g_listing = nullptr;
  // Entries sort by path first. "a.txt" comes before "a/" because '.' is below '/', and "a/" comes
  // before "a/b".
  std::sort(listing.begin(), listing.end());
  return listing;
}

bool Folder::MakeImmutable(const std::string& name, std::string* why) const {
  // O_NONBLOCK keeps the open of a pipe from waiting. Opening read-only is enough for the flag
  // ioctls and also works on a folder.
  const int fd = open(Path(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = Reason("open");
    return false;
  }
  int flags = 0;
  // Reads the current flags and adds the immutable one, so the file's other attribute flags stay
  // as they are. Setting it needs CAP_LINUX_IMMUTABLE and a file system that has these ioctls.
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags |= FS_IMMUTABLE_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // Reason runs before close, so errno is still the one from the failing call.
  if (!done) *why = Reason("setting the immutable flag (chattr +i)");
  close(fd);
  return done;
}

bool Folder::MountReadOnly(const std::string& folder, std::string* why) {
  if (!EnterOwnMountNamespace(why)) return false;
  const std::string where = Path(folder);
  if (mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    *why = Reason("bind mount");
    return false;
  }
  // The path is recorded as soon as the bind mount exists, so the destructor detaches it even if
  // the read-only remount below fails.
  mounts_.push_back(where);
  // A first bind mount ignores MS_RDONLY, so a separate remount is needed to make it read-only.
  if (mount(nullptr, where.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
            nullptr) != 0) {
    *why = Reason("remounting read-only");
    return false;
  }
  return true;
}

bool Folder::MountTmpfs(const std::string& folder, size_t bytes,
                        std::string* why) {
  if (!EnterOwnMountNamespace(why)) return false;
  const std::string where = Path(folder);
  // For 65536 bytes the options read "size=65536,mode=0755". The mode sets the permissions of the
  // mount's root.
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    *why = Reason("mounting a tmpfs");
    return false;
  }
  mounts_.push_back(where);
  return true;
}

bool FillUp(const std::string& path) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  static const char zeros[4096] = {};
  // Writes 4096 zero bytes at a time, and a short positive write also goes on. Only ENOSPC ends
  // the loop as success; a zero count or any other error returns false.
  for (;;) {
    const ssize_t put = write(fd, zeros, sizeof zeros);
    if (put > 0) continue;
    if (put < 0 && errno == ENOSPC) break;
    close(fd);
    return false;
  }
  // The last page may be partly free: fill it byte by byte.
  while (write(fd, zeros, 1) == 1) {
  }
  // The file stays in place with its zeros, so the file system remains full until the caller
  // removes the file.
  close(fd);
  return true;
}

}  // namespace scratch
