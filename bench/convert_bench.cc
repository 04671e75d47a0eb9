// Speed and memory of a whole conversion: ConvertEntries over generated
// sources of 1,000, 8,000 and 65,535 entries, into a fresh target and again
// into the same target (a re-run). Each timed run starts with the settings
// cache dropped, as a new process would.
//
// The peak-memory rows run one conversion in a child process (this program,
// started again with --convert-once) and take its peak resident set, so that
// nothing of the benchmark's own heap counts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conversion/convert_entries.h"
#include "platform/file_lock.h"
#include "sample_entries.h"
#include "support/engine_seam.h"
#include "support/scratch_core.h"

namespace {

const std::string& WorkDir() {
  static const scratch::TempFolder folder("quillmoor-bench");
  if (folder.path().empty()) {
    fprintf(stderr, "%s\n", folder.why().c_str());
    abort();
  }
  return folder.path();
}

// The source of `count` entries, written once per program run.
const std::string& SourceOf(uint32_t count) {
  static std::map<uint32_t, std::string> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  const std::string path =
      WorkDir() + "/wincmd-" + std::to_string(count) + ".ini";
  if (!sample::WriteSource(path.c_str(), count)) abort();
  return made[count] = path;
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

WrittenCount ConvertOnce(const char* source_path, const char* target_path) {
  const ProfileSection source(source_path, "User");
  PathText target;
  CopyText(target, target_path);
  const WrittenCount written = ConvertEntries(source, target).written;
  // What the engine still holds pending goes to disk before the program's
  // report, so it belongs to the conversion's time.
  PublishPendingForTesting();
  return written;
}

void CheckWritten(benchmark::State& state, WrittenCount written,
                  uint32_t count) {
  if (written != count) {
    state.SkipWithError(("wrote " + std::to_string(written) + " of " +
                         std::to_string(count) + " entries")
                            .c_str());
  }
}

void BM_ConvertFresh(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const std::string& source = SourceOf(count);
  const std::string target = WorkDir() + "/fresh.ini";
  for (auto _ : state) {
    state.PauseTiming();
    unlink(target.c_str());
    DropProfileCacheForTesting();
    state.ResumeTiming();
    CheckWritten(state, ConvertOnce(source.c_str(), target.c_str()), count);
  }
  state.counters["entries_per_s"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["target_MB"] = FileSize(target) / 1e6;
}

void BM_ConvertRerun(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const std::string& source = SourceOf(count);
  const std::string target = WorkDir() + "/rerun.ini";
  unlink(target.c_str());
  DropProfileCacheForTesting();
  ConvertOnce(source.c_str(), target.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    DropProfileCacheForTesting();
    state.ResumeTiming();
    CheckWritten(state, ConvertOnce(source.c_str(), target.c_str()), count);
  }
  state.counters["entries_per_s"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}

// The file at path, read the plain way a floor would; false when it cannot
// be opened.
bool ReadWhole(const char* path, std::string* bytes) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  char chunk[1 << 16];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) bytes->append(chunk, got);
  close(fd);
  return true;
}

// The floor: the least that any program of the conversion's contract could
// take. It reads the source once, finds the section User's keys in one pass
// into a hash map, and writes each value with one pwrite(2) at the target's
// end, the first of an entry with its section's header. No rule of the
// settings files beyond what this source needs, no safety against kills.
WrittenCount FloorConvert(const char* source_path, const char* target_path) {
  std::string bytes;
  if (!ReadWhole(source_path, &bytes)) return 0;
  std::unordered_map<std::string_view, std::string_view> user;
  bool in_user = false;
  for (size_t line = 0; line < bytes.size();) {
    size_t end = bytes.find('\n', line);
    if (end == std::string::npos) end = bytes.size();
    std::string_view text(bytes.data() + line, end - line);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line = end + 1;
    if (!text.empty() && text[0] == '[') {
      in_user = text == "[User]";
    } else if (in_user) {
      const size_t equals = text.find('=');
      if (equals != std::string_view::npos) {
        user.emplace(text.substr(0, equals), text.substr(equals + 1));
      }
    }
  }
  const int target = open(target_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (target < 0) return 0;
  off_t at = 0;
  const auto put = [&](const std::string& line) {
    if (pwrite(target, line.data(), line.size(), at) > 0) at += line.size();
  };
  static const char* const kOptional[] = {"Cmd", "Param", "Path", "Iconic"};
  WrittenCount written = 0;
  char key[32];
  for (uint32_t index = 1; index <= 65535; ++index) {
    snprintf(key, sizeof key, "Menu%u", index);
    const auto menu = user.find(key);
    if (menu == user.end() || menu->second.empty()) break;
    if (menu->second[0] == '-') continue;
    put("[em_usercmd" + std::to_string(index) +
        "]\r\nMenu=" + std::string(menu->second) + "\r\n");
    for (const auto& name : kOptional) {
      snprintf(key, sizeof key, "%s%u", name, index);
      const auto value = user.find(key);
      if (value == user.end() || value->second.empty()) continue;
      put(std::string(name) + "=" + std::string(value->second) + "\r\n");
    }
    ++written;
  }
  close(target);
  return written;
}

// The floor of the per-call contract alone: the source read once, then one
// pwrite(2) per target line, the lines made beforehand; no look-ups at all.
struct PlainWrites {
  std::vector<std::string> lines;
};

PlainWrites TargetLines(uint32_t count) {
  PlainWrites plain;
  static const char* const kOptional[] = {"Cmd", "Param", "Path", "Iconic"};
  for (uint32_t index = 1; index <= count; ++index) {
    const sample::Entry e = sample::MakeEntry(index);
    const std::string* values[] = {&e.command, &e.params, &e.path, &e.iconic};
    plain.lines.push_back("[em_usercmd" + std::to_string(index) + "]\r\n");
    plain.lines.push_back("Menu=" + e.menu + "\r\n");
    for (int k = 0; k < 4; ++k) {
      if (values[k]->empty()) continue;
      plain.lines.push_back(std::string(kOptional[k]) + "=" + *values[k] +
                            "\r\n");
    }
  }
  return plain;
}

void PlainWritesConvert(const char* source_path, const PlainWrites& plain,
                        const char* target_path) {
  std::string bytes;
  if (!ReadWhole(source_path, &bytes)) return;
  benchmark::DoNotOptimize(bytes.data());
  const int target = open(target_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (target < 0) return;
  off_t at = 0;
  for (const std::string& line : plain.lines) {
    if (pwrite(target, line.data(), line.size(), at) > 0) at += line.size();
  }
  close(target);
}

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// The conversion as a multiple of the floor, both run here in turn: into a
// fresh target, and again into the same target (which writes nothing). The
// best of the iterations counts for each, so that a busy moment of the
// machine does not.
void BM_AgainstFloor(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const std::string& source = SourceOf(count);
  const std::string target = WorkDir() + "/against.ini";
  const std::string floor_target = WorkDir() + "/floor.ini";
  const PlainWrites plain = TargetLines(count);
  double floor = 1e9, writes_floor = 1e9, fresh = 1e9, rerun = 1e9;
  for (auto _ : state) {
    writes_floor = std::min(writes_floor, Seconds([&] {
                              PlainWritesConvert(source.c_str(), plain,
                                                 floor_target.c_str());
                            }));
    floor = std::min(
        floor, Seconds([&] {
          CheckWritten(
              state, FloorConvert(source.c_str(), floor_target.c_str()), count);
        }));
    unlink(target.c_str());
    DropProfileCacheForTesting();
    fresh = std::min(fresh, Seconds([&] {
                       CheckWritten(state,
                                    ConvertOnce(source.c_str(), target.c_str()),
                                    count);
                     }));
    DropProfileCacheForTesting();
    rerun = std::min(rerun, Seconds([&] {
                       CheckWritten(state,
                                    ConvertOnce(source.c_str(), target.c_str()),
                                    count);
                     }));
  }
  state.counters["floor_ms"] = floor * 1e3;
  state.counters["fresh_ms"] = fresh * 1e3;
  state.counters["rerun_ms"] = rerun * 1e3;
  state.counters["fresh_per_floor"] = fresh / floor;
  state.counters["rerun_per_floor"] = rerun / floor;
  state.counters["writes_floor_ms"] = writes_floor * 1e3;
  state.counters["fresh_per_writes"] = fresh / writes_floor;
  state.counters["rerun_per_writes"] = rerun / writes_floor;
}

// A source like SourceOf(count) whose entries have no Param yet: converted
// first, then the full source is converted into the same target, so that
// most entries gain a key in the middle of the file.
const std::string& SourceWithoutParams(uint32_t count) {
  static std::map<uint32_t, std::string> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  const std::string path =
      WorkDir() + "/wincmd-no-params-" + std::to_string(count) + ".ini";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  fputs("[User]\r\n", f);
  for (uint32_t i = 1; i <= count; ++i) {
    const sample::Entry e = sample::MakeEntry(i);
    fprintf(f, "Menu%u=%s\r\nCmd%u=%s\r\n", i, e.menu.c_str(), i,
            e.command.c_str());
    if (!e.path.empty()) fprintf(f, "Path%u=%s\r\n", i, e.path.c_str());
    if (!e.iconic.empty()) fprintf(f, "Iconic%u=%s\r\n", i, e.iconic.c_str());
  }
  if (fclose(f) != 0) abort();
  return made[count] = path;
}

// A re-run after the source changed: every entry with a Param gains one, in
// the middle of its section. The cost must grow with the entries, not with
// their square; gain_per_fresh holds it against a fresh conversion.
void BM_RerunGainingKeys(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const std::string& before = SourceWithoutParams(count);
  const std::string& after = SourceOf(count);
  const std::string target = WorkDir() + "/gaining.ini";
  double fresh = 1e9, gaining = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    unlink(target.c_str());
    DropProfileCacheForTesting();
    state.ResumeTiming();
    fresh = std::min(fresh, Seconds([&] {
                       CheckWritten(state,
                                    ConvertOnce(before.c_str(), target.c_str()),
                                    count);
                     }));
    DropProfileCacheForTesting();
    gaining = std::min(gaining, Seconds([&] {
                         CheckWritten(
                             state, ConvertOnce(after.c_str(), target.c_str()),
                             count);
                       }));
    DropProfileCacheForTesting();
  }
  state.counters["fresh_ms"] = fresh * 1e3;
  state.counters["gaining_ms"] = gaining * 1e3;
  state.counters["gain_per_fresh"] = gaining / fresh;
}

// Peak resident memory of a fresh process converting source into target,
// in bytes; -1 when it failed. The child reports its own VmHWM: its
// ru_maxrss would also count the pages it shared with this process before
// its exec.
long long ChildPeak(const char* source, const char* target) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    execl("/proc/self/exe", "convert_bench", "--convert-once", source, target,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[1]);
  char report[64] = {};
  size_t got = 0;
  ssize_t n;
  while (got + 1 < sizeof report &&
         (n = read(pipe_ends[0], report + got, sizeof report - 1 - got)) > 0) {
    got += static_cast<size_t>(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0 || got == 0) {
    return -1;
  }
  return atoll(report) * 1024;
}

// The peak resident set of this process so far, in kB, from VmHWM.
long long OwnPeakKb() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long long kb = -1;
  while (fgets(line, sizeof line, status) != nullptr) {
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atoll(line + 6);
  }
  fclose(status);
  return kb;
}

// range(1): 0 into a fresh target, 1 a re-run into the target of a first run.
void BM_PeakMemory(benchmark::State& state) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const bool rerun = state.range(1) != 0;
  const std::string& source = SourceOf(count);
  const std::string target = WorkDir() + "/peak.ini";
  const std::string nothing = WorkDir() + "/absent.ini";
  long long peak = -1;
  long long idle = -1;
  long long first = 0;
  for (auto _ : state) {
    unlink(target.c_str());
    if (rerun) first = ChildPeak(source.c_str(), target.c_str());
    // The same program converting nothing: what the process costs anyway.
    idle = ChildPeak(nothing.c_str(), nothing.c_str());
    peak = ChildPeak(source.c_str(), target.c_str());
  }
  if (peak < 0 || idle < 0 || first < 0) {
    state.SkipWithError("the measuring child failed");
    return;
  }
  const double files = FileSize(source) + FileSize(target);
  state.counters["files_MB"] = files / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["idle_MB"] = idle / 1e6;
  state.counters["peak_per_files"] = peak / files;
  state.counters["growth_per_files"] = (peak - idle) / files;
}

// What each look at the file costs that the engine makes beside its
// appends: the file's lock taken and released, fstat(2) of the open file,
// stat(2) of its path, lseek(2) to its end, the append made at the file's
// true end (RWF_APPEND, with the lseek that tells where it landed) instead
// of a plain pwrite(2), and the modification time set after a publication
// (futimens(2), and the fstat(2) that reads it back). Each row's time is
// one append of a 40-byte line with that check; the first row has none.
void BM_WriteCheck(benchmark::State& state) {
  const int check = static_cast<int>(state.range(0));
  const std::string path = WorkDir() + "/checks.ini";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    state.SkipWithError("cannot make the file");
    return;
  }
  const std::string line = "Cmd=C:\\Program Files\\Tool\\tool1234.exe\r\n";
  off_t at = 0;
  struct stat st;
  for (auto _ : state) {
    switch (check) {
      case 1:
        file_lock::Lock(fd);
        file_lock::Unlock(fd);
        break;
      case 2:
        fstat(fd, &st);
        break;
      case 3:
        stat(path.c_str(), &st);
        break;
      case 4:
        benchmark::DoNotOptimize(lseek(fd, 0, SEEK_END));
        break;
      case 6: {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1, 1}};
        futimens(fd, times);
        fstat(fd, &st);
        break;
      }
    }
    if (check == 5) {
      struct iovec part = {const_cast<char*>(line.data()), line.size()};
      pwritev2(fd, &part, 1, -1, RWF_APPEND);
      at = lseek(fd, 0, SEEK_CUR);
    } else if (pwrite(fd, line.data(), line.size(), at) > 0) {
      at += line.size();
    }
    if (at > (64 << 20)) {  // keep the file small
      state.PauseTiming();
      if (ftruncate(fd, 0) != 0) abort();
      at = 0;
      lseek(fd, 0, SEEK_SET);
      state.ResumeTiming();
    }
  }
  close(fd);
  state.SetLabel((const char*[]){
      "append alone", "+ writer lock, unlock", "+ fstat", "+ stat of the path",
      "+ lseek", "at the true end + lseek", "+ times marked, fstat"}[check]);
}

// Sizes from a small host's menu to the most entries a walk can find.
void EntryCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1000)
      ->Arg(8000)
      ->Arg(65535)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
}
BENCHMARK(BM_ConvertFresh)->Apply(EntryCounts);
BENCHMARK(BM_ConvertRerun)->Apply(EntryCounts);
BENCHMARK(BM_AgainstFloor)
    ->Arg(65535)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteCheck)
    ->DenseRange(0, 6)
    ->Iterations(200000)
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RerunGainingKeys)
    ->Arg(2000)
    ->Arg(16000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PeakMemory)
    ->Args({65535, 0})
    ->Args({65535, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "--convert-once") == 0) {
    ConvertOnce(argv[2], argv[3]);
    printf("%lld\n", OwnPeakKb());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string rm = "rm -rf '" + WorkDir() + "'";
  return system(rm.c_str()) == 0 ? 0 : 1;
}
