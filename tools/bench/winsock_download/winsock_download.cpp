// winsock_download <host> <port> <path> <file>: the least a program can do to download
// over HTTP: one GET with "Connection: close", then blocking recv into a 64 KiB buffer
// and WriteFile until the server closes; the head is cut off the first bytes. Prints one
// line in the format of download_bench:
//   bytes=<n> seconds=<s> MBps=<MB/s> peak_kib=<peak memory of the process>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: winsock_download <host> <port> <path> <file>\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* address = nullptr;
  if (::getaddrinfo(argv[1], argv[2], &hints, &address) != 0) return 1;
  SOCKET s = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
  if (::connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
    std::fprintf(stderr, "connect failed: %d\n", ::WSAGetLastError());
    return 1;
  }
  std::string request = std::string("GET ") + argv[3] + " HTTP/1.1\r\nHost: " + argv[1] + "\r\nConnection: close\r\n\r\n";
  ::send(s, request.data(), static_cast<int>(request.size()), 0);
  HANDLE file = ::CreateFileA(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::vector<char> buffer(64 * 1024);
  std::string head;
  bool inBody = false;
  long long total = 0;
  for (;;) {
    int received = ::recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
    if (received <= 0) break;
    const char* body = buffer.data();
    int size = received;
    if (!inBody) {
      head.append(buffer.data(), received);
      std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      inBody = true;
      std::size_t bodyInHead = head.size() - (end + 4);
      body = buffer.data() + received - bodyInHead;
      size = static_cast<int>(bodyInHead);
    }
    DWORD written = 0;
    if (size > 0) ::WriteFile(file, body, static_cast<DWORD>(size), &written, nullptr);
    total += size;
  }
  ::CloseHandle(file);
  ::closesocket(s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  PROCESS_MEMORY_COUNTERS counters{};
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  std::printf("bytes=%lld seconds=%.3f MBps=%.1f peak_kib=%lld\n", total, seconds, static_cast<double>(total) / seconds / 1e6,
              static_cast<long long>(counters.PeakWorkingSetSize / 1024));
  return 0;
}
