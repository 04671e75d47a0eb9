// Our settings-file engine beyond the reading and writing rules: what it
// keeps in memory, how it survives a cut write, and how it fails.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/posix_layer.h"
#include "platform/win32.h"
#include "support/ansi_code_page.h"
#include "support/scratch.h"

namespace {

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    // Dropping the held copies here and in TearDown means a name reused by several tests, such as
    // cut.ini or convert.ini, is always read from disk and never from what an earlier test left in
    // memory.
    DropProfileCacheForTesting();
  }
  void TearDown() override {
    DropProfileCacheForTesting();
    // Tests switch to 932, 1252 and other pages; resetting to 0 keeps a later test from parsing
    // under the last page set.
    SetAnsiCodePageForTesting(0);
  }
  // Joins a bare name onto this test's folder: In("a.ini") is dir_ + "/a.ini".
  std::string In(const std::string& name) const { return dir_ + "/" + name; }

  static std::string Get(const std::string& file, const char* section,
                         const char* key, const char* default_text = "<none>") {
    // Building the std::string stops at the first zero byte, so Get suits single values and not
    // the zero-separated listing forms.
    char out[4096];
    GetPrivateProfileStringA(section, key, default_text, out, sizeof out,
                             file.c_str());
    return out;
  }
  static bool Put(const std::string& file, const char* section, const char* key,
                  const char* value) {
    // The API returns a BOOL; comparing with FALSE turns it into a plain bool for ASSERT_TRUE and
    // EXPECT_FALSE.
    return WritePrivateProfileStringA(section, key, value, file.c_str()) !=
           FALSE;
  }

  // Owns the test's directory, removed after the test; dir_ keeps its path, copied in SetUp.
  scratch::Folder folder_;  // removed with its immutable files too
  std::string dir_;
};

// Writes bytes as another program would, without telling the engine.
void WriteBehind(const std::string& path, const std::string& bytes) {
  // "wb" truncates and rewrites the existing inode, so the engine sees a change in place rather
  // than a new file. A failed ASSERT_NE returns from this helper only, not from the test.
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// Longer than the engine trusts a file it has checked.
void WaitOutTheCheckInterval() { usleep(5000); }

// Each step changes a different thing the engine can check: the contents in place, the inode by
// rename, and finally whether the file exists at all.
TEST_F(Engine, SeesChangesMadeByOtherProgramsBetweenCalls) {
  const std::string file = In("shared.ini");
  ASSERT_TRUE(Put(file, "s", "k", "ours"));
  EXPECT_EQ(Get(file, "s", "k"), "ours");

  WriteBehind(file, "[s]\r\nk=theirs, longer\r\n");  // in place
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "k"), "theirs, longer");

  WriteBehind(file, "[s]\r\nk=same size, 14\r\n");  // same size, in place
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "k"), "same size, 14");

  const std::string other = In("other.ini");
  WriteBehind(other, "[s]\r\nk=renamed over\r\n");
  ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);  // a new inode
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "k"), "renamed over");
  // The append lands after "renamed over", so the engine re-read the new inode rather than writing
  // back what it held before the rename.
  ASSERT_TRUE(Put(file, "s", "k2", "added"));
  EXPECT_EQ(scratch::ReadBytes(file), "[s]\r\nk=renamed over\r\nk2=added\r\n");

  ASSERT_EQ(unlink(file.c_str()), 0);
  WaitOutTheCheckInterval();
  // Once the name is unlinked, the read falls back to the default and nothing held is returned.
  EXPECT_EQ(Get(file, "s", "k"), "<none>");
}

TEST_F(Engine, SeesAChangeOfTheSameSizeAfterItsOwnWrite) {
  const std::string file = In("after-ours.ini");
  ASSERT_TRUE(Put(file, "s", "Cmd", "wordpad"));
  usleep(200000);  // longer than the engine takes new times for its own
  WriteBehind(file, "[s]\r\nCmd=textpad\r\n");
  WaitOutTheCheckInterval();
  EXPECT_EQ(Get(file, "s", "Cmd"), "textpad");
  // The expected bytes hold only the new line, built from the other program's text, with nothing
  // left of "wordpad".
  ASSERT_TRUE(
      Put(file, "s", "Cmd", "a longer one"));  // a new file, from theirs
  EXPECT_EQ(scratch::ReadBytes(file), "[s]\r\nCmd=a longer one\r\n");
}

TEST_F(Engine, AWriteThroughASecondNameLandsThere) {
  const std::string first = In("first.ini");
  const std::string second = In("second.ini");
  scratch::WriteBytes(first, "[s]\r\nk=1\r\n");
  // Both names now share one inode, so a change made in place through one is seen through the
  // other.
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  ASSERT_TRUE(Put(first, "s", "k", "2"));  // in place: both names see it
  // The longer value makes the engine write a new file under the second name, which separates it
  // from first.ini; first.ini keeps k=2.
  ASSERT_TRUE(Put(second, "s", "k", "a new file"));
  EXPECT_EQ(scratch::ReadBytes(second), "[s]\r\nk=a new file\r\n");
  EXPECT_EQ(scratch::ReadBytes(first), "[s]\r\nk=2\r\n");
}

TEST_F(Engine, TwoSpellingsOfOnePathAreOneFile) {
  const std::string file = In("one.ini");
  scratch::WriteBytes(file, "[User]\r\nMenu1=a\r\n");
  // The current directory is process-wide. A relative name and "./" must resolve to the same held
  // file as the absolute path used by Put.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(Get("./one.ini", "User", "Menu1"), "a");
  ASSERT_TRUE(Put(file, "em_usercmd1", "Menu", "a"));
  EXPECT_EQ(Get("one.ini", "em_usercmd1", "Menu"), "a");
  // Leaves the folder before it is removed. A failed ASSERT above returns first and skips this.
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(Engine, RefusesWritesThatWouldNotReadBackAsThemselves) {
  const std::string file = In("refuse.ini");
  const std::string before = "[s]\r\nk=1\r\n";
  scratch::WriteBytes(file, before);
  const struct {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
  } kCases[] = {
      {"null key deletes a section", "s", nullptr, "v"},
      {"null value deletes a key", "s", "k", nullptr},
      {"null section", nullptr, "k", "v"},
      {"line feed in value", "s", "k", "a\nb=c"},
      {"carriage return in value", "s", "k", "a\r[x]"},
      {"equals sign in key", "s", "a=b", "v"},
      {"line break in key", "s", "a\nb", "v"},
      {"key that would be a header", "s", "[x]", "v"},
      {"key and value that would be a header", "s", "[x", "a]"},
      {"line break in section", "a\r\nb", "k", "v"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(
        WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()),
        FALSE)
        << c.name;
  }
  EXPECT_EQ(scratch::ReadBytes(file), before);
  // A null or empty file name is refused as well.
  EXPECT_EQ(WritePrivateProfileStringA("s", "k", "v", nullptr), FALSE);
  EXPECT_EQ(WritePrivateProfileStringA("s", "k", "v", ""), FALSE);
}

TEST_F(Engine, ListingFormsAndDefaults) {
  const std::string file = In("list.ini");
  scratch::WriteBytes(file, "[s]\r\nk=value\r\n");
  // The buffer is filled with '#' first, so the EXPECT_STREQ checks show the call wrote its
  // terminator.
  char out[16] = "#######";
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, "k", "d", out, sizeof out,
                                     file.c_str()),
            0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GetPrivateProfileStringA("s", nullptr, "d", out, sizeof out,
                                     file.c_str()),
            0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(
      GetPrivateProfileStringA("s", "k", "d", out, sizeof out, file.c_str()),
      5u);
  EXPECT_STREQ(out, "value");
  // With a size of 3 only two characters fit beside the terminating zero, and the count returned
  // is 2.
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", out, 3, file.c_str()), 2u);
  EXPECT_STREQ(out, "va");
  // Trailing spaces of the default are dropped, not other blanks.
  EXPECT_EQ(GetPrivateProfileStringA("s", "none", "dflt \t  ", out, sizeof out,
                                     file.c_str()),
            6u);
  EXPECT_STREQ(out, "dflt \t");
  EXPECT_EQ(GetPrivateProfileStringA("s", "none", nullptr, out, sizeof out,
                                     file.c_str()),
            0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", nullptr, 10, file.c_str()),
            0u);
  out[0] = '#';
  // A size of 0 leaves the buffer untouched, as the '#' set just above shows.
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "d", out, 0, file.c_str()), 0u);
  EXPECT_EQ(out[0], '#');
}

TEST_F(Engine, FailedWritesReturnFalseAndChangeNothing) {
  const std::string before = "[mine]\r\nx=1\r\n";
  {
    SCOPED_TRACE("a folder");
    const std::string folder = In("folder.ini");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_FALSE(Put(folder, "s", "k", "v"));
    // The refused write to a directory leaves nothing readable under that name.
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
    // chattr needs privilege; when it fails, GTEST_SKIP ends the whole test, after the first two
    // blocks have already run.
    if (system(("chattr +i '" + file + "' 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "chattr +i is not available here";
    }
    EXPECT_FALSE(Put(file, "s", "k", "v"));
    // The longer value takes the rewrite path rather than the in-place one. Both must fail, and
    // the read at 216 shows the held copy was not updated either.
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
  // The padding brings the file to 4000 bytes; the final CRLF makes it 4002. The limit at 233 is
  // therefore 4012, far less than the section the write adds.
  before.resize(4000, ';');
  before += "\r\n";
  scratch::WriteBytes(file, before);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Without this, exceeding RLIMIT_FSIZE would kill the process with SIGXFSZ; ignored, the write
  // fails with EFBIG instead.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = before.size() + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool written =
      Put(file, "em_usercmd1", "Menu", "A caption longer than ten");
  // The limit is restored before any EXPECT so that the write at 241 can grow the file again.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(scratch::ReadBytes(file), before);
  // The failed write must not be left in memory either.
  EXPECT_EQ(Get(file, "em_usercmd1", "Menu"), "<none>");
  EXPECT_TRUE(Put(file, "em_usercmd1", "Menu", "now it fits"));
}

TEST_F(Engine, ATmpfsThatFillsUpRefusesTheWrite) {
  const std::string mount_point = In("small");
  ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
  // A 16 KiB tmpfs fills after a few hundred sections; mounting needs privilege, so the test skips
  // without it.
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  }
  const std::string file = mount_point + "/target.ini";
  bool failed = false;
  std::string before;
  // Writes a new section each round until one fails, at most 1999 tries; before always holds the
  // bytes from just before the write being tried.
  for (int i = 1; i < 2000 && !failed; ++i) {
    before = scratch::ReadBytes(file);
    const std::string section = "em_usercmd" + std::to_string(i);
    failed =
        !Put(file, section.c_str(), "Menu", "Some caption of a menu entry");
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(scratch::ReadBytes(file), before);
  // MNT_DETACH unmounts lazily, so the mount is removed even if something still holds it open.
  umount2(mount_point.c_str(), MNT_DETACH);
}

TEST_F(Engine, ReplacingAValueThroughALinkKeepsTheLinkAndTheMode) {
  const std::string real = In("real.ini");
  const std::string link = In("link.ini");
  scratch::WriteBytes(real, "[s]\r\nk=short\r\nz=1\r\n");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  // The longer value goes through the path that moves the rest of the file; the link must stay a
  // link, and the target keeps its mode.
  ASSERT_TRUE(Put(link, "s", "k", "a much longer value"));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(scratch::ReadBytes(real),
            "[s]\r\nk=a much longer value\r\nz=1\r\n");
}

// Every prefix of the file that a killed write could leave (the file cut at
// a page boundary inside what the write added) must read the key as before
// or as after.
void ExpectEveryCutReadsOldOrNew(const std::string& dir,
                                 const std::string& before,
                                 const std::string& after, const char* section,
                                 const char* key, const std::string& value) {
  // A page is typically 4096 bytes.
  const long page = sysconf(_SC_PAGESIZE);
  // The cut model holds only if the write appended; anything else in after would make its prefixes
  // meaningless.
  ASSERT_EQ(after.compare(0, before.size(), before), 0) << "not an append";
  const std::string probe = dir + "/probe.ini";
  // The first cut is the first page boundary after the old end: with 4096-byte pages, a 4095-byte
  // file cuts first at 4096, while a 4096-byte one starts at 8192, because a cut at its own end is
  // just the old file.
  for (size_t cut = (before.size() / page + 1) * page; cut < after.size();
       cut += page) {
    scratch::WriteBytes(probe, after.substr(0, cut));
    // The probe path is rewritten on every cut, so its held copy must go each time.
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
      // The file comes to pages*page - gap bytes, so the page boundary falls gap bytes into the
      // append. With gap 4 and 4096-byte pages, the file is 4092 bytes and a cut there keeps
      // "[em_".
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
      // The same inode means the file was appended to in place; only then can a killed write leave
      // a prefix of it.
      const bool in_place = old_stat.st_ino == new_stat.st_ino;
      if (in_place) {
        ExpectEveryCutReadsOldOrNew(dir_, before, after, "em_usercmd1", "Cmd",
                                    value);
      }
      // A cut after "Cmd=" and before the value's end leaves part of it.
      const bool harmful = gap > added.find('=') && gap < added.size() - 2;
      // A one-page file cut in a harmful place is written as a new file; in every other case the
      // append is in place. A 600-page file cut in a harmful place stays in place with padding
      // instead.
      if (size.rewritten || !harmful) {
        EXPECT_EQ(after, before + added);  // the plain layout
        EXPECT_EQ(in_place, !harmful);
      } else {
        EXPECT_TRUE(in_place);
        EXPECT_NE(after, before + added);  // blanks moved the line past the cut
      }
      DropProfileCacheForTesting();
      EXPECT_EQ(Get(file, "em_usercmd1", "Cmd"), value);
      // Unlinked so the next gap starts from a new file and a new inode.
      ASSERT_EQ(unlink(file.c_str()), 0);
    }
  }
}

TEST_F(Engine, DoubleByteCodePagesKeepTrailBytesWhole) {
  const std::string file = In("dbcs.ini");
  // 0x83 0x5D is one character in code page 932; its trail byte is "]".
  scratch::WriteBytes(file,
                      "[\x83\x5D]\r\n\x83\x61=lower\r\n\x83\x41=upper\r\n");
  SetAnsiCodePageForTesting(932);
  // The cache is dropped after the page is set, so the file is parsed as 932.
  DropProfileCacheForTesting();
  EXPECT_EQ(Get(file, "\x83\x5D", "\x83\x61"), "lower");
  EXPECT_EQ(Get(file, "\x83\x5D", "\x83\x41"), "upper");
  EXPECT_EQ(Get(file, "\x83", "\x83\x61"), "<none>");
  SetAnsiCodePageForTesting(1252);
  // Single-byte: 0x5D is "]" and 0x41 "A", which folds to the "a" before it.
  EXPECT_EQ(Get(file, "\x83\x5D", "\x83\x41"), "lower");
  EXPECT_EQ(Get(file, "\x83", "\x83\x61"), "<none>");
}

TEST_F(Engine, Utf16FilesConvertThroughTheCodePage) {
  const std::string file = In("wide.ini");
  const std::u16string text = u"[User]\r\nMenu1=\u4e00\u4e8c\r\n";
  scratch::WriteBytes(
      file, std::string("\xFF\xFE", 2) +
                std::string(reinterpret_cast<const char*>(text.data()),
                            text.size() * 2));
  SetAnsiCodePageForTesting(932);
  // The UTF-16 value comes back converted to the code page set just before.
  EXPECT_EQ(Get(file, "User", "Menu1"), "\x88\xEA\x93\xF1");
  ASSERT_TRUE(Put(file, "User", "Menu2", "\x88\xEA"));
  const std::u16string expected =
      u"[User]\r\nMenu1=\u4e00\u4e8c\r\nMenu2=\u4e00\r\n";
  // The write keeps the byte-order mark and the two-byte units, adding only the new line.
  EXPECT_EQ(scratch::ReadBytes(file),
            std::string("\xFF\xFE", 2) +
                std::string(reinterpret_cast<const char*>(expected.data()),
                            expected.size() * 2));
}

}  // namespace

namespace {

TEST_F(Engine, ARewriteRemovesTemporariesThatKilledRunsLeft) {
  const std::string file = In("left.ini");
  scratch::WriteBytes(file, "[s]\r\nk=short\r\n");
  // The name follows the pattern "." + file + "." + pid + ".7.tmp".
  const std::string dead = In(".left.ini.999999999.7.tmp");  // no such process
  const std::string alive =
      In(".left.ini." + std::to_string(getpid()) + ".7.tmp");
  const std::string other = In(".other.ini.999999999.7.tmp");
  for (const std::string& path : {dead, alive, other})
    scratch::WriteBytes(path, "x");
  // The longer value forces a rewrite, and with it the clean-up: only the dead process's temporary
  // for this file goes. The one named with our own pid stays, and so does the one for another
  // file.
  ASSERT_TRUE(Put(file, "s", "k", "a longer value that moves the rest"));
  EXPECT_FALSE(scratch::Exists(dead));
  EXPECT_TRUE(scratch::Exists(alive))
      << "a running process may still rename it";
  EXPECT_TRUE(scratch::Exists(other));
}

}  // namespace

// ---- faults from below: the C library failing the engine ------------------

// This program is linked with iconv_open and pread wrapped (see
// CMakeLists.txt), so that a test can make them misbehave.
bool g_iconv_fails = false;
// Empty means reads pass through unchanged; a test sets it, and the wrapper clears it after
// appending once.
std::string g_grow_while_read;  // a file another program appends to
const char kOtherProgramsLine[] = "other=theirs\r\n";

extern "C" iconv_t __real_iconv_open(const char* to, const char* from);
// The linker's --wrap routes the engine's calls here, and __real_iconv_open reaches the C library.
extern "C" iconv_t __wrap_iconv_open(const char* to, const char* from) {
  if (g_iconv_fails) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  return __real_iconv_open(to, from);
}

extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t at);
extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t at) {
  // The real read runs first, so the engine holds the old contents and size while the file grows
  // behind it.
  const ssize_t got = __real_pread(fd, buffer, count, at);
  if (!g_grow_while_read.empty()) {
    FILE* file = fopen(g_grow_while_read.c_str(), "ab");
    fputs(kOtherProgramsLine, file);
    fclose(file);
    // Clearing the path limits the append to one, so the engine's second read sees a stable file.
    g_grow_while_read.clear();
  }
  return got;
}

namespace {

TEST_F(Engine, AConversionThatCannotBeSetUpRefusesTheWrite) {
  // A double-byte code page builds its tables through iconv(3), which may
  // lack them; until it has them, the page reads no file and writes none.
  // Each row takes a page that nothing before it in this program used.
  const struct {
    const char* name;
    UINT code_page;
    std::string bytes;
  } kFiles[] = {
      {"UTF-16", 949,
       std::string("\xFF\xFE[\0s\0]\0\r\0\n\0k\0=\0"
                   "1\0\r\0\n\0",
                   20)},
      {"UTF-8", 950, "\xEF\xBB\xBF[s]\r\nk=1\r\n"},
      {"ANSI", 936, "[s]\r\nk=1\r\n"},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    SetAnsiCodePageForTesting(f.code_page);
    const std::string file = In("convert.ini");
    scratch::WriteBytes(file, f.bytes);
    // Turned on after the file is written, so only the engine's conversion setup fails.
    g_iconv_fails = true;
    EXPECT_FALSE(Put(file, "s", "j", "\x88\xEA"));
    EXPECT_FALSE(Put(file, "t", "k", "v"));
    EXPECT_EQ(Get(file, "s", "k"), "<none>");
    // Cleared before the checks: the read and write that follow must succeed, showing the earlier
    // failure was not kept.
    g_iconv_fails = false;
    EXPECT_EQ(scratch::ReadBytes(file), f.bytes);
    EXPECT_EQ(Get(file, "s", "k"), "1");
    EXPECT_TRUE(Put(file, "s", "j", "\x88\xEA"));
  }
}

TEST_F(Engine, AFileThatGrowsWhileItIsReadIsReadAgain) {
  // Another program appends a line while the engine reads the file: the
  // engine's own line must go after it, not over it.
  const std::string file = In("growing.ini");
  const std::string before = "[s]\r\nk=1\r\n";
  scratch::WriteBytes(file, before);
  // Armed just before the write, so the engine's first pread of the file triggers the append.
  g_grow_while_read = file;
  EXPECT_TRUE(Put(file, "s", "mine", "ours"));
  // An empty path shows that pread ran and the append happened.
  EXPECT_TRUE(g_grow_while_read.empty()) << "the file was not read";
  EXPECT_EQ(scratch::ReadBytes(file),
            before + kOtherProgramsLine + "mine=ours\r\n");
  EXPECT_EQ(Get(file, "s", "other"), "theirs");
}

// In a mount namespace of its own, a child process hides /proc (which
// links unnamed files into place) and writes: a new file, a rewrite.
TEST_F(Engine, WritesWithoutProcUseANamedTemporary) {
  const std::string fresh = In("fresh.ini");
  const std::string existing = In("existing.ini");
  scratch::WriteBytes(existing, "[s]\r\nk=short\r\nz=1\r\n");
  // In the child, unshare gives it its own mount table; MS_PRIVATE keeps the tmpfs over /proc from
  // spreading back to the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0) {
      // Exit code 77 tells the parent that no namespace could be made, and the parent then skips.
      _exit(77);
    }
    // The child inherits the parent's held copies, so they are dropped before it writes.
    DropProfileCacheForTesting();
    const bool created = Put(fresh, "s", "k", "v");
    const bool rewritten = Put(existing, "s", "k", "a longer value");
    // _exit leaves without running gtest's exit handlers in the child; the result is carried by
    // the exit status alone.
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
  // grep -q exits 0 on a match, so a leftover ".tmp" name in the folder fails the test.
  EXPECT_EQ(system(("ls -a '" + dir_ + "' | grep -q '\\.tmp$'").c_str()) == 0,
            false)
      << "a temporary file was left";
}

}  // namespace
