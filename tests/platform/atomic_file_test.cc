// Changes a killed process cannot tear, and writes that the disk refuses:
// appends cut at a page boundary, new files published through a link and
// without /proc, temporaries that killed runs left, a full disk, kills at
// each step of one write and of a publication of several, appends that
// another program's lines came before.
#include "platform/atomic_file.h"

#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

TEST_F(Engine, FailedWritesReturnFalseAndChangeNothing) {
  const std::string before = "[mine]\r\nx=1\r\n";
  {
    SCOPED_TRACE("a folder");
    const std::string folder = In("folder.ini");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_FALSE(Put(folder, "s", "k", "v"));
    EXPECT_EQ(Get(folder, "s", "k"), "<none>");
  }
  {
    SCOPED_TRACE("a missing folder");
    EXPECT_FALSE(Put(In("no/such/folder.ini"), "s", "k", "v"));
  }
  {
    SCOPED_TRACE("an immutable file (chattr +i), refused even to root");
    const std::string file = In("immutable.ini");
    scratch::WriteBytes(file, before);
    if (system(("chattr +i '" + file + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "chattr +i is not available here";
    }
    EXPECT_FALSE(Put(file, "s", "k", "v"));
    EXPECT_FALSE(Put(file, "mine", "x", "changed, longer"));
    EXPECT_EQ(Get(file, "mine", "x"), "1");
    EXPECT_EQ(scratch::ReadBytes(file), before);
  }
}

TEST_F(Engine, AFullDiskLeavesTheFileAsItWas) {
  // RLIMIT_FSIZE makes the kernel refuse growth past a size, as a full disk
  // would, with part of a write taken.
  const std::string file = In("full.ini");
  std::string before = "[mine]\r\nx=1\r\n";
  before.resize(4000, ';');
  before += "\r\n";
  scratch::WriteBytes(file, before);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = before.size() + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool written =
      Put(file, "em_usercmd1", "Menu", "A caption longer than ten");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(scratch::ReadBytes(file), before);
  EXPECT_EQ(Get(file, "em_usercmd1", "Menu"), "<none>");
  EXPECT_TRUE(Put(file, "em_usercmd1", "Menu", "now it fits"));
}

TEST_F(Engine, ATmpfsThatFillsUpRefusesTheWrite) {
  const std::string mount_point = In("small");
  ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  }
  const std::string file = mount_point + "/target.ini";
  bool failed = false;
  std::string before;
  for (int i = 1; i < 2000 && !failed; ++i) {
    before = scratch::ReadBytes(file);
    const std::string section = "em_usercmd" + std::to_string(i);
    failed =
        !Put(file, section.c_str(), "Menu", "Some caption of a menu entry");
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(scratch::ReadBytes(file), before);
  umount2(mount_point.c_str(), MNT_DETACH);
}

// Runs fn in a child process that holds no file, as a new process would;
// its exit status: 0 when fn returned true, 1 when false, or the status fn
// ended it with (-1 when it did not exit).
int InChild(const std::function<bool()>& fn) {
  const pid_t child = fork();
  if (child == 0) {
    DropProfileCacheForTesting();
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs fn in a child process as user uid (group gid, no other groups);
// its result is the child's. 77 when the machine does not let us switch.
int AsUser(uid_t uid, gid_t gid, const std::function<bool()>& fn) {
  return InChild([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(77);
    }
    return fn();
  });
}

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 4242;  // no account needed: only its number

// A write that needs the whole file anew (a key added to a section that is
// not the last) keeps what makes the file the same file.
TEST_F(Engine, ARewrittenFileStaysTheSameFile) {
  const std::string before = "[s]\r\nk=1\r\n[t]\r\nz=1\r\n";
  const std::string after = "[s]\r\nk=1\r\nadded=a value\r\n[t]\r\nz=1\r\n";
  const std::string file = In("target.ini");
  const auto rewrite = [&](const std::string& through) {
    return Put(through, "s", "added", "a value");
  };
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // other users may come in
  {
    SCOPED_TRACE("extended attributes and an access control list");
    scratch::WriteBytes(file, before);
    if (setxattr(file.c_str(), "user.origin", "mine", 4, 0) != 0) {
      GTEST_SKIP() << "no user extended attributes here: " << strerror(errno);
    }
    // nobody may read the file through the list alone.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    const acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::---,m::r--,o::---");
    ASSERT_NE(acl, nullptr);
    const int set = acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    if (set != 0) GTEST_SKIP() << "no access control lists here";
    ASSERT_EQ(
        AsUser(kNobody, kNobody, [&] { return Get(file, "s", "k") == "1"; }),
        0);
    ASSERT_TRUE(rewrite(file));
    EXPECT_EQ(scratch::ReadBytes(file), after);
    char value[16] = {};
    EXPECT_EQ(getxattr(file.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "mine");
    const acl_t kept = acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(kept, nullptr);
    char* text = acl_to_any_text(kept, nullptr, ',', TEXT_ABBREVIATE);
    EXPECT_STREQ(text, "u::rw-,u:nobody:r--,g::---,m::r--,o::---");
    acl_free(text);
    acl_free(kept);
    EXPECT_EQ(AsUser(kNobody, kNobody,
                     [&] { return Get(file, "s", "added") == "a value"; }),
              0)
        << "nobody can no longer read the file";
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
  {
    SCOPED_TRACE("a second hard link");
    const std::string second = In("second.ini");
    scratch::WriteBytes(file, before);
    ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
    ASSERT_TRUE(rewrite(second));
    EXPECT_EQ(scratch::ReadBytes(file), after);
    EXPECT_EQ(scratch::ReadBytes(second), after);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    ASSERT_EQ(unlink(second.c_str()), 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
  {
    SCOPED_TRACE("another user's file that we may write");
    scratch::WriteBytes(file, before);
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const int status =
        AsUser(kOtherUser, kOtherUser, [&] { return rewrite(file); });
    if (status == 77) GTEST_SKIP() << "we may not switch users here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(scratch::ReadBytes(file), after);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
  {
    SCOPED_TRACE("a symbolic link, a mode and a group");
    const std::string link = In("link.ini");
    scratch::WriteBytes(file, before);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(chown(file.c_str(), 0, kNobody), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_TRUE(rewrite(link));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(scratch::ReadBytes(file), after);
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
  }
  {
    SCOPED_TRACE("no access control list, in a folder whose default has one");
    scratch::WriteBytes(file, before);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const acl_t inherited =
        acl_from_text("u::rwx,u:65534:rw-,g::r-x,m::rwx,o::---");
    ASSERT_NE(inherited, nullptr);
    const int set = acl_set_file(dir_.c_str(), ACL_TYPE_DEFAULT, inherited);
    acl_free(inherited);
    if (set != 0) GTEST_SKIP() << "no access control lists here";
    const bool rewritten = rewrite(file);
    acl_delete_def_file(dir_.c_str());
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(scratch::ReadBytes(file), after);
    EXPECT_EQ(acl_extended_file(file.c_str()), 0)
        << "the file took the folder's list: nobody may read it now";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// Every prefix of the file that a killed write could leave (the file cut at
// a page boundary inside what the write added) must read the key as before
// or as after.
void ExpectEveryCutReadsOldOrNew(const std::string& dir,
                                 const std::string& before,
                                 const std::string& after, const char* section,
                                 const char* key, const std::string& value) {
  const long page = sysconf(_SC_PAGESIZE);
  ASSERT_EQ(after.compare(0, before.size(), before), 0) << "not an append";
  const std::string probe = dir + "/probe.ini";
  for (size_t cut = (before.size() / page + 1) * page; cut < after.size();
       cut += page) {
    scratch::WriteBytes(probe, after.substr(0, cut));
    DropProfileCacheForTesting();
    char out[4096];
    GetPrivateProfileStringA(section, key, "<none>", out, sizeof out,
                             probe.c_str());
    EXPECT_TRUE(std::string(out) == "<none>" || std::string(out) == value)
        << "cut at " << cut << " reads [" << out << "]";
  }
}

TEST_F(Engine, AppendsCutAtAPageBoundaryNeverHoldAPartialValue) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string value = "C:\\Program Files\\Tool\\tool.exe";
  const std::string added = "[em_usercmd1]\r\nCmd=" + value + "\r\n";
  const struct {
    const char* name;
    size_t pages;  // the file ends this many pages in, less `gap` bytes
    bool rewritten;
  } kSizes[] = {{"a small file is rewritten", 1, true},
                {"a large file is padded", 600, false}};
  for (const auto& size : kSizes) {
    for (size_t gap = 1; gap < added.size(); gap += 3) {
      SCOPED_TRACE(std::string(size.name) + ", boundary " +
                   std::to_string(gap) + " bytes into the append");
      const std::string file = In("cut.ini");
      std::string before = "[mine]\r\n;";
      before.resize(size.pages * page - gap - 2, 'x');
      before += "\r\n";
      scratch::WriteBytes(file, before);
      struct stat old_stat;
      ASSERT_EQ(stat(file.c_str(), &old_stat), 0);
      DropProfileCacheForTesting();

      ASSERT_TRUE(Put(file, "em_usercmd1", "Cmd", value.c_str()));
      const std::string after = scratch::ReadBytes(file);
      struct stat new_stat;
      ASSERT_EQ(stat(file.c_str(), &new_stat), 0);
      const bool in_place = old_stat.st_ino == new_stat.st_ino;
      if (in_place) {
        ExpectEveryCutReadsOldOrNew(dir_, before, after, "em_usercmd1", "Cmd",
                                    value);
      }
      // A cut after the header's "]" and before the value's end leaves a
      // section without its key, or part of the value.
      const bool harmful = gap > added.find(']') && gap < added.size() - 2;
      if (size.rewritten || !harmful) {
        EXPECT_EQ(after, before + added);  // the plain layout
        EXPECT_EQ(in_place, !harmful);
      } else {
        EXPECT_TRUE(in_place);
        EXPECT_NE(after, before + added);  // blanks moved the line past the cut
      }
      DropProfileCacheForTesting();
      EXPECT_EQ(Get(file, "em_usercmd1", "Cmd"), value);
      ASSERT_EQ(unlink(file.c_str()), 0);
    }
  }
}

TEST_F(Engine, ARewriteRemovesTemporariesThatKilledRunsLeft) {
  const std::string file = In("left.ini");
  scratch::WriteBytes(file, "[s]\r\nk=short\r\n");
  const std::string dead = In(".left.ini.999999999.7.tmp");  // no such process
  const std::string alive =
      In(".left.ini." + std::to_string(getpid()) + ".7.tmp");
  const std::string other = In(".other.ini.999999999.7.tmp");
  // Of a file named left.ini.999999999, made by a running process.
  const std::string longer_name =
      In(".left.ini.999999999." + std::to_string(getpid()) + ".7.tmp");
  for (const std::string& path : {dead, alive, other, longer_name})
    scratch::WriteBytes(path, "x");
  ASSERT_TRUE(Put(file, "s", "k", "a longer value that moves the rest"));
  EXPECT_FALSE(scratch::Exists(dead));
  EXPECT_TRUE(scratch::Exists(alive))
      << "a running process may still rename it";
  EXPECT_TRUE(scratch::Exists(other));
  EXPECT_TRUE(scratch::Exists(longer_name))
      << "another file's, which a running process may still rename";
}

// In a mount namespace of its own, a child process hides /proc (which
// links unnamed files into place) and writes: a new file, a rewrite.
TEST_F(Engine, WritesWithoutProcUseANamedTemporary) {
  const std::string fresh = In("fresh.ini");
  const std::string existing = In("existing.ini");
  scratch::WriteBytes(existing, "[s]\r\nk=short\r\nz=1\r\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0) {
      _exit(77);
    }
    DropProfileCacheForTesting();
    const bool created = Put(fresh, "s", "k", "v");
    const bool rewritten = Put(existing, "s", "k", "a longer value");
    _exit(created && rewritten ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no mount namespace of our own here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(scratch::ReadBytes(fresh), "[s]\r\nk=v\r\n");
  EXPECT_EQ(scratch::ReadBytes(existing), "[s]\r\nk=a longer value\r\nz=1\r\n");
  EXPECT_EQ(system(("ls -a '" + dir_ + "' | grep -q '\\.tmp$'").c_str()) == 0,
            false)
      << "a temporary file was left";
}

// A new file takes its name only where nothing has it: a file another run
// made meanwhile is kept, the making fails with EEXIST (the caller then
// opens that file), and no temporary is left. Through /proc, and without
// it, in a mount namespace of its own as above.
TEST_F(Engine, ANewFileNeverReplacesOneMadeMeanwhile) {
  const std::string file = In("made.ini");
  scratch::WriteBytes(file, "[theirs]\r\n");
  // 0 when the making is refused as it should be.
  const auto refused = [&] {
    atomic_file::Location location;
    if (!atomic_file::Locate(file.c_str(), &location)) return 2;
    const int fd = atomic_file::Create(location, "[ours]\r\n");
    if (fd >= 0) {
      close(fd);
      return 1;
    }
    return errno == EEXIST ? 0 : 3;
  };
  EXPECT_EQ(refused(), 0) << "through /proc";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0) {
      _exit(77);
    }
    _exit(refused());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) != 77) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "without /proc";
  }
  EXPECT_EQ(scratch::ReadBytes(file), "[theirs]\r\n");
  EXPECT_EQ(system(("ls -a '" + dir_ + "' | grep -q '\\.tmp$'").c_str()) == 0,
            false)
      << "a temporary file was left";
}

// The text in UTF-16 (1: low byte first, 2: high byte first), or as it is.
std::string InUnits(const std::string& text, int utf16) {
  if (utf16 == 0) return text;
  std::string units;
  for (const char c : text) {
    units += utf16 == 1 ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return units;
}

// Another program appended to the file, or cut it, after the caller's look:
// an append of ours stands only after a complete line of theirs and when it
// begins with a header; else every unit of it but the line ends is blanked
// out (their lines kept), and the caller is told to plan again.
TEST_F(Engine, AnAppendAfterAnotherProgramsNeverJoinsTheirSection) {
  const struct {
    const char* name;
    const char* seen;  // the file at the caller's look
    const char* now;   // the file when ours is appended
    const char* ours;
    const char* landed;  // ours as the file then holds it
  } kCases[] = {
      {"nothing of theirs", "[s]\r\nk=1\r\n", "[s]\r\nk=1\r\n", "z=3\r\n",
       "z=3\r\n"},
      {"a key after their line", "[s]\r\nk=1\r\n", "[s]\r\nk=1\r\ny=2\r\n",
       "z=3\r\n", "   \r\n"},
      {"a header after their line", "[s]\r\nk=1\r\n", "[s]\r\nk=1\r\ny=2\r\n",
       " [t]\r\nz=3\r\n", " [t]\r\nz=3\r\n"},
      {"a header after part of their line", "[s]\r\nk=1\r\n",
       "[s]\r\nk=1\r\ny=2", "[t]\r\nz=3\r\n", "   \r\n   \r\n"},
      {"a file they cut", "[s]\r\nk=1\r\ny=2\r\n", "[s]\r\nk=1\r\n",
       "[t]\r\nz=3\r\n", "   \r\n   \r\n"},
  };
  for (const int utf16 : {0, 1, 2}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", UTF-16 form " +
                   std::to_string(utf16));
      const std::string seen = InUnits(c.seen, utf16);
      const std::string now = InUnits(c.now, utf16);
      const std::string ours = InUnits(c.ours, utf16);
      const std::string file_path = In("raced.ini");
      scratch::WriteBytes(file_path, now);
      atomic_file::File file;
      ASSERT_TRUE(atomic_file::Locate(file_path.c_str(), &file.location));
      file.fd = open(file_path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(file.fd, 0);
      file.utf16 = utf16;
      file.size = static_cast<off_t>(seen.size());
      bool raced = false, carried = false;
      const bool stands = std::string(c.ours) == c.landed;
      EXPECT_EQ(atomic_file::Append(file, ours, InUnits(" ", utf16), &raced,
                                    &carried),
                stands);
      EXPECT_EQ(raced, !stands);
      EXPECT_EQ(carried, stands && now != seen);
      if (stands)
        EXPECT_EQ(file.size, static_cast<off_t>(now.size() + ours.size()));
      atomic_file::Close(file);
      EXPECT_EQ(scratch::ReadBytes(file_path), now + InUnits(c.landed, utf16));
    }
  }
}

}  // namespace

// ---- a kill at each step of a change ----------------------------------

// This program is linked with the calls that change files wrapped (see
// CMakeLists.txt): a child process counts them down and, at the one a test
// picks, ends as a kill would, before the call or with the write cut at
// its first page boundary.
int g_steps_left = -1;  // -1: no kill planned
bool g_cut_the_write = false;
// Another program's line, appended to this file at the next pwrite(2) of
// ours (while a renewal writes the new file); and an end right after the
// next rename(2), as a kill there would.
std::string g_append_at_write;
bool g_end_after_rename = false;
// Another program's rewrite of this file, in place and shorter than before
// (cut and written anew, as a program that takes no lock saves), made at
// the next pwrite(2) of ours: the file's bytes from then on. Or, where
// g_save_anew, saved as an editor does: a new file renamed over it.
std::string g_rewrite_at_write;
std::string g_rewritten_bytes;
bool g_save_anew = false;
// This file removed at the next pwrite(2) of ours.
std::string g_remove_at_write;

// pwrite(2) calls the disk refuses while a test says so: the next
// g_refused_writes fail with g_refused_errno, the first of them after the
// disk took the first half of the bytes where g_half_first (as a full
// copy-on-write file system can: that call returns the half, and the one
// for the rest fails). With g_refused_errno 0 they return 0 instead, as a
// FUSE file system may: nothing taken, and errno left as an earlier call
// left it (kStaleErrno, so that a test can tell it).
int g_refused_writes = 0;
int g_refused_errno = 0;
bool g_half_first = false;
constexpr int kStaleErrno = EROFS;

bool KilledHere() {
  if (g_steps_left < 0) return false;
  return g_steps_left-- == 0;
}

extern "C" ssize_t __real_pwrite(int fd, const void* data, size_t count,
                                 off_t at);
extern "C" ssize_t __wrap_pwrite(int fd, const void* data, size_t count,
                                 off_t at) {
  if (!g_append_at_write.empty()) {
    FILE* file = fopen(g_append_at_write.c_str(), "ab");
    fputs("[other]\r\nfrom=theirs\r\n", file);
    fclose(file);
    g_append_at_write.clear();
  }
  if (!g_remove_at_write.empty()) {
    unlink(g_remove_at_write.c_str());
    g_remove_at_write.clear();
  }
  if (!g_rewrite_at_write.empty()) {
    const std::string path = g_rewrite_at_write;
    g_rewrite_at_write.clear();
    const std::string saved = g_save_anew ? path + ".saved" : path;
    WriteBehind(saved, g_rewritten_bytes);
    if (saved != path) rename(saved.c_str(), path.c_str());
  }
  if (KilledHere()) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t cut = (static_cast<size_t>(at) / page + 1) * page - at;
    if (g_cut_the_write && cut < count) __real_pwrite(fd, data, cut, at);
    _exit(9);
  }
  if (g_refused_writes > 0) {
    if (g_half_first && count > 1) {
      g_half_first = false;
      return __real_pwrite(fd, data, count / 2, at);
    }
    --g_refused_writes;
    if (g_refused_errno == 0) {
      errno = kStaleErrno;
      return 0;
    }
    errno = g_refused_errno;
    return -1;
  }
  return __real_pwrite(fd, data, count, at);
}
extern "C" ssize_t __real_pwritev2(int fd, const struct iovec* parts, int count,
                                   off_t at, int flags);
extern "C" ssize_t __wrap_pwritev2(int fd, const struct iovec* parts, int count,
                                   off_t at, int flags) {
  if (KilledHere()) _exit(9);
  return __real_pwritev2(fd, parts, count, at, flags);
}
extern "C" int __real_ftruncate(int fd, off_t size);
extern "C" int __wrap_ftruncate(int fd, off_t size) {
  if (KilledHere()) _exit(9);
  return __real_ftruncate(fd, size);
}
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  if (KilledHere()) _exit(9);
  const int result = __real_rename(from, to);
  if (g_end_after_rename) _exit(9);
  return result;
}
// The errno every fallocate(2) fails with while a test sets it: the disk
// refuses to reserve room.
int g_reserve_fails = 0;
// How many fallocate(2) calls a signal interrupts first.
int g_reserve_interrupted = 0;
extern "C" int __real_fallocate(int fd, int mode, off_t at, off_t length);
extern "C" int __wrap_fallocate(int fd, int mode, off_t at, off_t length) {
  if (g_reserve_interrupted > 0) {
    --g_reserve_interrupted;
    errno = EINTR;
    return -1;
  }
  if (g_reserve_fails != 0) {
    errno = g_reserve_fails;
    return -1;
  }
  return __real_fallocate(fd, mode, at, length);
}
extern "C" int __real_linkat(int from_dir, const char* from, int to_dir,
                             const char* to, int flags);
extern "C" int __wrap_linkat(int from_dir, const char* from, int to_dir,
                             const char* to, int flags) {
  if (KilledHere()) _exit(9);
  return __real_linkat(from_dir, from, to_dir, to, flags);
}

namespace {

// The disk refuses to reserve the room a write needs: the write fails with
// the disk's reason, a full disk only when that is the reason, and changes
// nothing. Appended, or renewed into a new file.
TEST_F(Engine, ARefusedReservationGivesTheDisksReason) {
  const struct {
    const char* name;
    int error;
    DWORD code;
  } kErrors[] = {
      {"an I/O error", EIO, ERROR_WRITE_FAULT},
      {"a file made immutable meanwhile", EPERM, ERROR_ACCESS_DENIED},
      {"a full disk", ENOSPC, ERROR_DISK_FULL},
      {"a quota reached", EDQUOT, ERROR_DISK_FULL}};
  const std::string before = "[s]\r\nk=1\r\n[t]\r\nx=1\r\n";
  const struct {
    const char* name;
    const char* section;
  } kForms[] = {{"appended", "new"}, {"renewed", "s"}};
  for (const auto& e : kErrors) {
    for (const auto& form : kForms) {
      SCOPED_TRACE(std::string(e.name) + ", " + form.name);
      const std::string file = In("reserve.ini");
      scratch::WriteBytes(file, before);
      DropProfileCacheForTesting();
      g_reserve_fails = e.error;
      const bool written = Put(file, form.section, "added", "a value");
      const DWORD code = GetLastError();
      g_reserve_fails = 0;
      EXPECT_FALSE(written);
      EXPECT_EQ(code, e.code);
      EXPECT_EQ(scratch::ReadBytes(file), before);
    }
  }
}

// A reservation a signal interrupts is asked for again: the write is made.
TEST_F(Engine, AnInterruptedReservationIsAskedForAgain) {
  const std::string file = In("interrupted.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
  DropProfileCacheForTesting();
  g_reserve_interrupted = 3;
  const bool written = Put(file, "t", "added", "a value");
  g_reserve_interrupted = 0;
  EXPECT_TRUE(written) << GetLastError();
  EXPECT_EQ(scratch::ReadBytes(file), "[s]\r\nk=1\r\n[t]\r\nadded=a value\r\n");
}

// Another program's editor saves the file anew (a new file renamed over
// ours) while a write of ours is pending. The publication moves to the new
// file, and the room reserved in the old one counts no more: the next write
// reserves its own, and a full disk refuses it.
TEST_F(Engine, AFileRenamedOverHasNoRoomReservedYet) {
  const std::string file = In("renamed.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n");
  DropProfileCacheForTesting();
  ASSERT_TRUE(Put(file, "s", "a", "1"));  // published at once, room ahead
  const int pending = UntilOneIsPending(file, [&](int i) {
    return Put(file, "s", "b", std::to_string(i).c_str());
  });
  ASSERT_GE(pending, 0);
  const std::string other = In("saved.ini");
  WriteBehind(other, "[s]\r\nk=theirs\r\n");
  ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
  g_reserve_fails = ENOSPC;
  // Published now, not after a wait that a loaded machine can outlast.
  PublishPendingForTesting();
  const bool written = Put(file, "s", "c", "3");
  g_reserve_fails = 0;
  EXPECT_FALSE(written) << "no room reserved for it";
  EXPECT_EQ(scratch::ReadBytes(file),
            "[s]\r\nk=theirs\r\nb=" + std::to_string(pending) + "\r\n");
}

// A hard link made to the file while a renewal of it is pending (its new
// file made when the write was taken): the publication writes in place
// instead, as for a file that had the link from the start, and both names
// still name one file.
TEST_F(Engine, AHardLinkMadeWhileARenewalIsPendingKeepsBothNamesOneFile) {
  const std::string file = In("linked.ini");
  const std::string second = In("second-name.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
  DropProfileCacheForTesting();
  // Each value of a length unlike the one before: every write renews.
  std::string value;
  ASSERT_GE(UntilOneIsPending(file,
                              [&](int i) {
                                value = std::string(i + 2, 'v');
                                return Put(file, "s", "k", value.c_str());
                              }),
            0);
  ASSERT_EQ(link(file.c_str(), second.c_str()), 0);
  PublishPendingForTesting();
  EXPECT_EQ(LossesShown(), "");
  const std::string after = "[s]\r\nk=" + value + "\r\n[t]\r\nx=1\r\n";
  EXPECT_EQ(scratch::ReadBytes(file), after);
  EXPECT_EQ(scratch::ReadBytes(second), after) << "the names were parted";
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
}

// A file of three pages at least, whose section s holds k=short at its top.
std::string PagesWithShortK(size_t page) {
  std::string bytes = "[s]\r\nk=short\r\n[filler]\r\n";
  while (bytes.size() < 3 * page) bytes += "line=of the file's own\r\n";
  return bytes;
}

// file with `bytes` again, and `second` no name of it; or, for a file that
// cannot be renewed but is written in place, its second name.
bool Restore(const std::string& file, const std::string& bytes,
             const std::string& second, bool hard_link) {
  scratch::WriteBytes(file, bytes);
  unlink(second.c_str());
  return !hard_link || link(file.c_str(), second.c_str()) == 0;
}

// A write killed before each of its changing calls in turn, and during each
// of its writes, leaves the file as atomic_file.h says: the old bytes or the
// new ones, a torn file only when killed during an in-place write (the old
// bytes with the new ones over them up to a page boundary), and after a
// renewal at most a hidden temporary, which the next write sweeps.
TEST_F(Engine, AKillAtEachStepLeavesWhatTheContractSays) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string before = PagesWithShortK(page);
  const std::string value(page / 2, 'v');  // a longer value moves the rest
  const struct {
    const char* name;
    bool hard_link;  // the file cannot be renewed: written in place
  } kForms[] = {{"renewed", false}, {"written in place", true}};
  for (const auto& form : kForms) {
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(std::string(form.name) + (cut ? ", cut" : ", before"));
      const std::string file = In("killed.ini");
      const std::string second = In("second-name.ini");
      bool completed = false;
      for (int step = 0; !completed && step < 20; ++step) {
        ASSERT_TRUE(Restore(file, before, second, form.hard_link));
        const int status = InChild([&] {
          g_steps_left = step;
          g_cut_the_write = cut;
          const bool written = Put(file, "s", "k", value.c_str());
          g_steps_left = -1;
          return written;
        });
        completed = status == 0;
        if (!completed) ASSERT_EQ(status, 9) << "step " << step;
        DropProfileCacheForTesting();
        const std::string after = scratch::ReadBytes(file);
        const std::string read = Get(file, "s", "k");
        if (completed) {
          EXPECT_EQ(read, value);
        } else if (cut && form.hard_link && after != before) {
          // Torn: the new bytes over the old up to a page boundary.
          EXPECT_EQ(after.size(), before.size()) << "step " << step;
        } else {
          EXPECT_TRUE(read == "short" || read == value)
              << "step " << step << " reads " << read.substr(0, 20);
          EXPECT_TRUE(after == before || after.find(value) != std::string::npos)
              << "step " << step;
        }
        // A leftover of the kill is swept by the next write of the folder.
        ASSERT_TRUE(Put(file, "s", "next", "run"));
        EXPECT_EQ(
            system(("ls -a '" + dir_ + "' | grep -q '\\.tmp$'").c_str()) == 0,
            false)
            << "a temporary was left after step " << step;
      }
      EXPECT_TRUE(completed);
      unlink(second.c_str());
    }
  }
}

// Writes taken together and published together: killed before each
// changing call of their publication, the file holds the writes of some
// prefix of the run, each whole, and nothing of the others.
TEST_F(Engine, AKillDuringADeferredPublicationLeavesAPrefixOfItsWrites) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string before = PagesWithShortK(page);
  // In the middle of the file, then at its end: a renewal, or in place.
  const struct {
    const char* section;
    const char* key;
    std::string value;
  } kRun[] = {{"s", "k", std::string(page / 4, 'v')},
              {"s", "added", "in the middle"},
              {"new", "tail", "at the end"}};
  for (const bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "written in place" : "renewed");
    const std::string file = In("deferred.ini");
    const std::string second = In("second-name.ini");
    bool completed = false;
    for (int step = 0; !completed && step < 40; ++step) {
      ASSERT_TRUE(Restore(file, before, second, hard_link));
      const int status = InChild([&] {
        // A first write goes out at once; the run after it waits for one
        // publication.
        bool written = Put(file, "s", "first", "published at once");
        for (const auto& write : kRun) {
          written = written &&
                    Put(file, write.section, write.key, write.value.c_str());
        }
        g_steps_left = step;
        PublishPendingForTesting();
        g_steps_left = -1;
        return written;
      });
      completed = status == 0;
      if (!completed) ASSERT_EQ(status, 9) << "step " << step;
      DropProfileCacheForTesting();
      // How many of the run's writes the file holds: they must be the first.
      size_t held = 0;
      bool prefix = true;
      for (const auto& write : kRun) {
        const std::string read = Get(file, write.section, write.key);
        const bool is_new = read == write.value;
        if (!is_new) {
          const std::string old =
              std::string(write.key) == "k" ? "short" : "<none>";
          EXPECT_EQ(read, old) << "step " << step << ": " << write.key;
        }
        if (is_new && held < static_cast<size_t>(&write - kRun)) prefix = false;
        if (is_new) ++held;
      }
      EXPECT_TRUE(prefix) << "step " << step;
      EXPECT_EQ(Get(file, "s", "first"), "published at once");
      if (completed) EXPECT_EQ(held, std::size(kRun));
      EXPECT_EQ(Get(file, "filler", "line"), "of the file's own");
      if (hard_link) {
        EXPECT_EQ(scratch::ReadBytes(second), scratch::ReadBytes(file));
      }
    }
    EXPECT_TRUE(completed);
    unlink(second.c_str());
  }
}

// A change of the same length is written over the old bytes. The disk
// refuses it, outright or after taking half of it: the old bytes are
// written back, nothing of the new left over them. Made by the write that
// took it, the write is reported failed, and the file takes writes again;
// left pending and published later, it was reported TRUE and is recorded
// lost, and the file takes no more.
TEST_F(Engine, ASameLengthChangeTheDiskRefusesLeavesTheOldBytes) {
  const std::string before = "[s]\r\nk=abcd\r\n[t]\r\nx=1111\r\n";
  for (const bool half_first : {true, false}) {
    for (const bool pending : {false, true}) {
      SCOPED_TRACE(std::string(half_first ? "half taken" : "refused outright") +
                   (pending ? ", published later" : ", published at once"));
      const std::string file = In("same-length.ini");
      scratch::WriteBytes(file, before);
      std::string published = before;
      if (pending) {
        // Each value unlike the one before: every write is a change of the
        // same length, the first published at once.
        const auto write = [&](int i) {
          return Put(file, "t", "x", i % 2 == 0 ? "2222" : "3333");
        };
        ASSERT_GE(UntilOneIsPending(file, write), 1);
        published = scratch::BytesOnDisk(file);
      }
      g_refused_writes = 1;
      g_refused_errno = ENOSPC;
      g_half_first = half_first;
      bool written = true;
      if (pending) {
        PublishPendingForTesting();
      } else {
        written = Put(file, "s", "k", "wxyz");
      }
      const DWORD code = GetLastError();
      const bool refused = g_refused_writes == 0 && !g_half_first;
      g_refused_writes = 0;
      g_half_first = false;
      ASSERT_TRUE(refused) << "no data write was refused as planned";
      EXPECT_EQ(scratch::BytesOnDisk(file), published);
      const std::string shown = LossesShown();
      if (pending) {
        EXPECT_NE(shown.find("1 value written to it before was lost"),
                  std::string::npos)
            << shown;
        EXPECT_FALSE(Put(file, "s", "k", "pqrs"))
            << "the file still takes writes";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_EQ(scratch::ReadBytes(file), published);
      } else {
        EXPECT_FALSE(written);
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_DISK_FULL));
        EXPECT_EQ(shown, "") << "a write reported failed is not lost";
        EXPECT_EQ(Get(file, "s", "k"), "abcd");
        EXPECT_TRUE(Put(file, "s", "k", "pqrs"));
        EXPECT_EQ(scratch::ReadBytes(file),
                  "[s]\r\nk=pqrs\r\n[t]\r\nx=1111\r\n");
      }
      DropProfileCacheForTesting();
    }
  }
}

// A write the disk takes nothing of and gives no reason for (a FUSE file
// system may answer so) fails as a full disk, not with whatever reason an
// earlier call left, and leaves the old bytes: in each form a change of
// the file's middle takes.
TEST_F(Engine, AWriteTheDiskTakesNothingOfFailsAsAFullDisk) {
  const std::string before = "[s]\r\nk=abcd\r\n[t]\r\nx=1\r\n";
  const struct {
    const char* name;
    const char* value;
    bool hard_link;  // the file cannot be renewed: written in place
  } kForms[] = {{"a change of the same length", "wxyz", false},
                {"renewed", "a longer value", false},
                {"written in place", "a longer value", true}};
  for (const auto& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::string file = In("takes-nothing.ini");
    const std::string second = In("second-name.ini");
    ASSERT_TRUE(Restore(file, before, second, form.hard_link));
    DropProfileCacheForTesting();
    g_refused_writes = 1;
    g_refused_errno = 0;
    const bool written = Put(file, "s", "k", form.value);
    const DWORD code = GetLastError();
    const bool refused = g_refused_writes == 0;
    g_refused_writes = 0;
    ASSERT_TRUE(refused) << "no data write was made";
    EXPECT_FALSE(written);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_DISK_FULL))
        << "not a full disk (" << static_cast<DWORD>(ERROR_WRITE_PROTECT)
        << ": an earlier call's reason)";
    EXPECT_EQ(scratch::ReadBytes(file), before);
    EXPECT_EQ(LossesShown(), "") << "a write reported failed is not lost";
    unlink(second.c_str());
  }
}

// An append of ours lands after another program's line, and the disk
// refuses the write that blanks it out: with nothing after it, it is cut
// off instead, and never joins their section.
TEST_F(Engine, AnAppendTheDiskRefusesToBlankOutIsCutOff) {
  const std::string seen = "[s]\r\nk=1\r\n";
  const std::string now = seen + "y=2\r\n";
  const std::string path = In("unblanked.ini");
  scratch::WriteBytes(path, now);
  atomic_file::File file;
  ASSERT_TRUE(atomic_file::Locate(path.c_str(), &file.location));
  file.fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(file.fd, 0);
  file.size = static_cast<off_t>(seen.size());
  g_refused_writes = 1;
  g_refused_errno = ENOSPC;
  bool raced = false, carried = false;
  const bool appended =
      atomic_file::Append(file, "z=3\r\n", " ", &raced, &carried);
  const bool refused = g_refused_writes == 0;
  g_refused_writes = 0;
  atomic_file::Close(file);
  ASSERT_TRUE(refused) << "no blanking write was made";
  EXPECT_FALSE(appended);
  EXPECT_TRUE(raced);
  EXPECT_EQ(scratch::ReadBytes(path), now);
}

// The new value of s/k (old "abcdefgh") in a file written in place: one of
// each length against the old.
const struct {
  const char* name;
  const char* value;
} kInPlaceChanges[] = {{"the same length", "ABCDEFGH"},
                       {"the file grows", "abcdefgh, and longer"},
                       {"the file shrinks", "ab"}};

// A file with a second hard link is written in place; another program
// appends a line while we write (at our first data write). Its line stays
// after ours, whether the file grows, shrinks or keeps its length (a change
// of the same length across a page boundary, which no single write may
// make), and a section we add next goes after it.
TEST_F(Engine, ALineAppendedWhileWeWriteInPlaceStaysAfterOurs) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The value of s/k begins 4 bytes before the first page boundary.
  std::string before = "[s]\r\nfill=";
  before.resize(page - 8, 'f');
  before += "\r\nk=abcdefgh\r\n[t]\r\nx=1\r\n";
  const std::string theirs = "[other]\r\nfrom=theirs\r\n";
  for (const auto& c : kInPlaceChanges) {
    SCOPED_TRACE(c.name);
    const std::string file = In("in-place.ini");
    const std::string second = In("second-name.ini");
    ASSERT_TRUE(Restore(file, before, second, /*hard_link=*/true));
    std::string ours = before;
    ours.replace(ours.find("abcdefgh"), 8, c.value);
    g_append_at_write = file;
    const bool written = Put(file, "s", "k", c.value);
    const bool appended = g_append_at_write.empty();
    g_append_at_write.clear();
    ASSERT_TRUE(written);
    ASSERT_TRUE(appended) << "no data write was made";
    EXPECT_EQ(scratch::BytesOnDisk(file), ours + theirs);
    ASSERT_TRUE(Put(file, "u", "z", "1"));
    EXPECT_EQ(scratch::ReadBytes(second), ours + theirs + "[u]\r\nz=1\r\n");
    DropProfileCacheForTesting();
    EXPECT_EQ(Get(file, "s", "k"), c.value);
    EXPECT_EQ(Get(file, "other", "from"), "theirs");
    ASSERT_EQ(unlink(second.c_str()), 0);
  }
}

// Renewed in place, file.size is what atomic_file.h says: the file's size
// afterwards, another program's lines appended meanwhile included, however
// long they are. An append that follows in the same run takes it for where
// the file ends: their lines, told of once (carried), are not told again.
TEST_F(Engine, ARenewalInPlaceLeavesTheFilesSizeInFile) {
  const std::string before = "[s]\r\nk=abcdefgh\r\n[t]\r\nx=1\r\n";
  const std::string theirs = "[other]\r\nfrom=theirs\r\n";
  const std::string next = "[u]\r\nz=1\r\n";
  for (const auto& c : kInPlaceChanges) {
    SCOPED_TRACE(c.name);
    std::string fresh = before;
    fresh.replace(fresh.find("abcdefgh"), 8, c.value);
    const std::string path = In("renewed.ini");
    scratch::WriteBytes(path, before);
    atomic_file::File file;
    ASSERT_TRUE(atomic_file::Locate(path.c_str(), &file.location));
    file.fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file.fd, 0);
    file.size = static_cast<off_t>(before.size());
    const atomic_file::Content content{
        fresh.size(), &fresh,
        [](const void* source, atomic_file::Content::Take take, void* into) {
          const std::string& bytes = *static_cast<const std::string*>(source);
          return take(into, bytes.data(), bytes.size());
        }};
    int replaced = 0;
    off_t old_held = 0;
    bool carried = false;
    g_append_at_write = path;  // no new file reserved: written in place
    const bool renewed =
        atomic_file::Renew(file, content, &replaced, &old_held, &carried);
    g_append_at_write.clear();
    ASSERT_TRUE(renewed) << strerror(errno);
    EXPECT_EQ(replaced, -1);
    EXPECT_TRUE(carried);
    EXPECT_EQ(scratch::BytesOnDisk(path), fresh + theirs);
    EXPECT_EQ(file.size, static_cast<off_t>(fresh.size() + theirs.size()));
    bool raced = true;
    carried = true;
    EXPECT_TRUE(atomic_file::Append(file, next, " ", &raced, &carried));
    EXPECT_FALSE(raced);
    EXPECT_FALSE(carried) << "their lines told of twice";
    EXPECT_EQ(file.size,
              static_cast<off_t>(fresh.size() + theirs.size() + next.size()));
    atomic_file::Close(file);
    EXPECT_EQ(scratch::BytesOnDisk(path), fresh + theirs + next);
  }
}

// Another program appends a line while a renewal of ours writes the new
// file: the line is in the new file when the rename lands, so that a kill
// right after it loses nothing.
TEST_F(Engine, LinesAppendedBeforeARenewalAreInTheNewFileAtOnce) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const std::string before = PagesWithShortK(page);
  const std::string file = In("appended.ini");
  scratch::WriteBytes(file, before);
  const int status = InChild([&] {
    g_append_at_write = file;
    g_end_after_rename = true;
    return Put(file, "s", "k", "a longer value than before");  // renewed
  });
  ASSERT_EQ(status, 9) << "no renewal";
  DropProfileCacheForTesting();
  EXPECT_EQ(Get(file, "s", "k"), "a longer value than before");
  EXPECT_EQ(Get(file, "other", "from"), "theirs");
  EXPECT_EQ(Get(file, "filler", "line"), "of the file's own");
}

// Another program saves the file while a renewal of ours writes the new
// file: in place (a program that takes no lock: shorter, of the same
// length, or longer), or as a new file renamed over it (an editor). Put in
// its place, the new file would undo their save unseen. The renewal is
// given up, the file read again, and our write made on what they saved.
TEST_F(Engine, AFileSavedWhileARenewalIsWrittenKeepsTheirBytes) {
  const std::string before = "[s]\r\nk=1\r\n[t]\r\nx=1\r\n";
  const struct {
    const char* name;
    const char* theirs;
    bool anew;
    const char* after;
    const char* their_x;
  } kCases[] = {
      {"cut in place", "[t]\r\nx=2\r\n", false,
       "[t]\r\nx=2\r\n[s]\r\nk=a longer value\r\n", "2"},
      {"renamed over", "[t]\r\nx=2\r\n", true,
       "[t]\r\nx=2\r\n[s]\r\nk=a longer value\r\n", "2"},
      {"changed in place, the same length", "[s]\r\nk=1\r\n[t]\r\nx=2\r\n",
       false, "[s]\r\nk=a longer value\r\n[t]\r\nx=2\r\n", "2"},
      {"rewritten in place, longer", "[s]\r\nk=1\r\n[t]\r\nx=22\r\n", false,
       "[s]\r\nk=a longer value\r\n[t]\r\nx=22\r\n", "22"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = In("saved-under-renewal.ini");
    scratch::WriteBytes(file, before);
    ASSERT_TRUE(WrittenAnHourAgo(file));  // a change now shows in its time
    DropProfileCacheForTesting();
    g_rewrite_at_write = file;
    g_rewritten_bytes = c.theirs;
    g_save_anew = c.anew;
    const bool written = Put(file, "s", "k", "a longer value");  // renewed
    const bool saved = g_rewrite_at_write.empty();
    g_rewrite_at_write.clear();
    g_save_anew = false;
    ASSERT_TRUE(saved) << "no data write was made";
    EXPECT_TRUE(written);
    EXPECT_EQ(scratch::ReadBytes(file), c.after) << "their save was undone";
    EXPECT_EQ(LossesShown(), "");
    EXPECT_EQ(system(("ls -a '" + dir_ + "' | grep -q '\\.tmp$'").c_str()) == 0,
              false)
        << "a temporary file was left";
    EXPECT_EQ(Get(file, "t", "x"), c.their_x);
    EXPECT_EQ(Get(file, "s", "k"), "a longer value");
  }
}

// Another program removes the file while a renewal of ours writes the new
// file: the file is made anew with our writes, as one removed before our
// look is.
TEST_F(Engine, AFileRemovedWhileARenewalIsWrittenIsMadeAnew) {
  const std::string file = In("removed-under-renewal.ini");
  scratch::WriteBytes(file, "[s]\r\nk=1\r\n[t]\r\nx=1\r\n");
  DropProfileCacheForTesting();
  g_remove_at_write = file;
  const bool written = Put(file, "s", "k", "a longer value");  // renewed
  const bool removed = g_remove_at_write.empty();
  g_remove_at_write.clear();
  ASSERT_TRUE(removed) << "no data write was made";
  EXPECT_TRUE(written);
  EXPECT_EQ(scratch::ReadBytes(file),
            "[s]\r\nk=a longer value\r\n[t]\r\nx=1\r\n");
}

}  // namespace
