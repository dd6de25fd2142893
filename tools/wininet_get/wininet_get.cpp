// wininet_get <url> <file>: downloads <url> into <file> through WinINet, with the system's
// proxy and certificate checks, and prints one line:
//   bytes=<n> seconds=<s> MBps=<MB/s>

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <vector>

namespace {

struct InternetHandleCloser {
  void operator()(HINTERNET handle) const { ::InternetCloseHandle(handle); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wininet_get <url> <file>\n");
    return 2;
  }
  // Started before the session is opened, so the measured time includes connecting and not just
  // the transfer.
  const auto start = std::chrono::steady_clock::now();
  HINTERNET session = ::InternetOpenA("wininet_get", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!session) {
    std::fprintf(stderr, "InternetOpen failed (%lu)\n", ::GetLastError());
    return 1;
  }
  // Declared before requestOwner and therefore destroyed after it: the request is closed before
  // the session it belongs to.
  std::unique_ptr<void, InternetHandleCloser> sessionOwner(session);
  // The flags bypass the cache for reading and writing, so that a repeated run measures the
  // network again.
  HINTERNET request = ::InternetOpenUrlA(session, argv[1], nullptr, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  if (!request) {
    std::fprintf(stderr, "InternetOpenUrl failed (%lu)\n", ::GetLastError());
    return 1;
  }
  std::unique_ptr<void, InternetHandleCloser> requestOwner(request);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "cannot create %s\n", argv[2]);
    return 1;
  }
  std::vector<char> block(64 * 1024);
  double bytes = 0;
  DWORD read = 0;
  bool ok = true;
  // WinINet signals the end by succeeding with zero bytes read; `ok` keeps that apart from a
  // failed read, which also ends the loop.
  while ((ok = ::InternetReadFile(request, block.data(), static_cast<DWORD>(block.size()), &read) != FALSE) &&
         read > 0) {
    std::fwrite(block.data(), 1, read, out);
    bytes += read;
  }
  std::fclose(out);
  if (!ok) {
    std::fprintf(stderr, "InternetReadFile failed (%lu)\n", ::GetLastError());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // MB means a million bytes: 50000000 bytes in 4 seconds print as MBps=12.5.
  std::printf("bytes=%.0f seconds=%.3f MBps=%.1f\n", bytes, seconds, bytes / seconds / 1e6);
  return 0;
}
