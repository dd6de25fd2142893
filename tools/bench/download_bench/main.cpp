// download_bench <url> <folder> [sha256]: downloads <url> through TCorvaFileUpdateThread
// into <folder>/bench.temp and <folder>/bench.zip (checking the body's SHA-256 when one is
// given), with a progress callback that does what the launcher window does per block, and
// prints one line:
//   bytes=<n> seconds=<s> MBps=<MB/s> peak_kib=<peak memory of the process> setup_seconds=<s>
// `seconds` is the transfer, from the response's first report (one loopback round trip
// after the request) to the package in place; `setup_seconds` is what came before it:
// the thread's start, the proxy question and, under Wine, whatever the prefix starts for
// the process (a fresh prefix has been seen to wait about 10 s there).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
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
  std::optional<std::chrono::steady_clock::time_point> firstReport;
  int bar = 0;
  std::string status;
  bool cancelEnabled = false;
  bool failed = false;
  bool complete = false;

  void Progress(std::uint8_t percent, bool& cancel) {
    if (!firstReport) firstReport = std::chrono::steady_clock::now();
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
  corva::TUpdateWork work;
  work.check = corva::ChooseUpdateCheck(argv[1], argc == 4 ? argv[3] : "", "", "");
  work.files = corva::TInstallFiles{(folder / "").string(), {}, (folder / "bench.temp").string(), package.string()};
  work.onProgress = [&window](std::uint8_t percent, bool& cancel) { window.Progress(percent, cancel); };
  work.onError = [&window](auto) { window.failed = true; };
  corva::TCorvaFileUpdateThread::Start(std::move(work));
  corva::PumpSynchronizeUntil([] { return corva::RunningThreadCount() == 0; }, std::chrono::hours(1));
  const auto end = std::chrono::steady_clock::now();
  if (window.failed || !window.complete || !window.firstReport) {
    std::fprintf(stderr, "download failed\n");
    return 1;
  }
  using Seconds = std::chrono::duration<double>;
  const double seconds = Seconds(end - *window.firstReport).count();
  const double setupSeconds = Seconds(*window.firstReport - start).count();
  const auto bytes = static_cast<double>(std::filesystem::file_size(package));
  std::printf("bytes=%.0f seconds=%.3f MBps=%.1f peak_kib=%lld setup_seconds=%.3f\n", bytes, seconds,
              bytes / seconds / 1e6, PeakMemoryKib(), setupSeconds);
  return 0;
}
