// delta_rebuild <install folder> <patch> <program sha256>: rebuilds the program from the
// installed Trevalion.exe and the patch as the launcher does (install/program_rebuild),
// then prints its time and this process's peak memory. The rebuilt program is removed.
// Paths are ANSI on Windows, as the launcher holds them.

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdio>
#include <string>

#include "install/program_rebuild.h"
#include "platform/failure.h"

namespace {

// This process's peak memory so far: its peak working set on Windows, its peak resident
// set elsewhere.
long PeakMemoryKib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: delta_rebuild <install folder/> <patch> <program sha256>\n");
    return 2;
  }
  const corva::TInstallFiles files = corva::InstallFilesIn(argv[1]);
  const auto start = std::chrono::steady_clock::now();
  try {
    const std::string rebuilt = corva::RebuildProgram(corva::fs::Native(), files, argv[2], argv[3]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("rebuild_seconds=%.3f peak_memory_kib=%ld\n", seconds, PeakMemoryKib());
    corva::fs::Native().RemoveFile(rebuilt);
    return 0;
  } catch (const corva::TFailure& failure) {
    std::fprintf(stderr, "rebuild failed (kind %d): %s\n", static_cast<int>(failure.Kind()), failure.what());
    return 1;
  }
}
