// wininet_download <url> <file>: downloads <url> with WinINet (InternetOpenUrl and
// InternetReadFile, as an updater would) into <file> and prints one line in the format of
// download_bench:
//   bytes=<n> seconds=<s> MBps=<MB/s> peak_kib=<peak memory of the process>

#include <windows.h>
#include <psapi.h>
#include <wininet.h>

#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wininet_download <url> <file>\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  HINTERNET session = ::InternetOpenA("wininet_download", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET request = session ? ::InternetOpenUrlA(session, argv[1], nullptr, 0,
                                                   INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD, 0)
                              : nullptr;
  HANDLE file = ::CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!request || file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open: error %lu\n", ::GetLastError());
    return 1;
  }
  std::vector<char> buffer(64 * 1024);
  long long total = 0;
  for (;;) {
    DWORD read = 0;
    if (!::InternetReadFile(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
      std::fprintf(stderr, "read failed: error %lu\n", ::GetLastError());
      return 1;
    }
    if (read == 0) break;
    DWORD written = 0;
    ::WriteFile(file, buffer.data(), read, &written, nullptr);
    total += read;
  }
  ::CloseHandle(file);
  ::InternetCloseHandle(request);
  ::InternetCloseHandle(session);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  PROCESS_MEMORY_COUNTERS counters{};
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  std::printf("bytes=%lld seconds=%.3f MBps=%.1f peak_kib=%lld\n", total, seconds, static_cast<double>(total) / seconds / 1e6,
              static_cast<long long>(counters.PeakWorkingSetSize / 1024));
  return 0;
}
