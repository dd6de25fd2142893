// download_bench <url> <folder> [sha256]: downloads <url> through TCorvaFileUpdateThread
// into <folder>/bench.temp and <folder>/bench.zip (checking the body's SHA-256 when one is
// given), with a progress callback that does what the launcher window does per block, and
// prints one line:
//   bytes=<n> seconds=<s> MBps=<MB/s> peak_kib=<peak memory of the process>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "download/corva_file_update_thread.h"
#include "install/install_files.h"
#include "window/texts.h"
#include "platform/thread.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

long long PeakMemoryKib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<long long>(counters.PeakWorkingSetSize / 1024);
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#endif
}

// Stands in for the window: a bar position, a status text and the Cancel button state.
struct TWindowStandIn {
  int bar = 0;
  std::string status;
  bool cancelEnabled = false;
  bool failed = false;
  bool complete = false;

  void Progress(std::uint8_t percent, bool& cancel) {
    if (percent == 0) {
      status = corva::texts::kStatusDownloadBegin;
      cancelEnabled = true;
    } else if (percent < 100) {
      bar = percent;
      status = corva::texts::kStatusDownloading;
      cancel = false;
    } else {
      cancelEnabled = false;
      complete = true;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: download_bench <url> <folder> [sha256]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[2];
  const std::filesystem::path package = folder / "bench.zip";
  TWindowStandIn window;
  const auto start = std::chrono::steady_clock::now();
  corva::TCorvaFileUpdateThread::Start(
      argv[1], corva::TInstallFiles{(folder / "").string(), {}, (folder / "bench.temp").string(), package.string()},
      [&window](std::uint8_t percent, bool& cancel) { window.Progress(percent, cancel); },
      [&window](auto) { window.failed = true; }, argc == 4 ? argv[3] : "");
  corva::PumpSynchronizeUntil([] { return corva::RunningThreadCount() == 0; }, std::chrono::hours(1));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (window.failed || !window.complete) {
    std::fprintf(stderr, "download failed\n");
    return 1;
  }
  const auto bytes = static_cast<double>(std::filesystem::file_size(package));
  std::printf("bytes=%.0f seconds=%.3f MBps=%.1f peak_kib=%lld\n", bytes, seconds, bytes / seconds / 1e6,
              PeakMemoryKib());
  return 0;
}
