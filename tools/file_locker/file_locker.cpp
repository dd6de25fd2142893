// Test helper: file_locker <file> <release-flag> opens the file without sharing, prints
// "locked", and holds it until the release flag file exists (at most five minutes), so
// that deleting or replacing the file fails with a sharing violation meanwhile.

#include <windows.h>

#include <cstdio>

#include "platform/win/handles.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: file_locker <file> <release-flag>\n", stderr);
    return 2;
  }
  const corva::win::UniqueHandle file(
      ::CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    std::fprintf(stderr, "cannot open: %lu\n", ::GetLastError());
    return 1;
  }
  std::puts("locked");
  std::fflush(stdout);
  constexpr DWORD kPollMs = 50;
  constexpr DWORD kLimitMs = 5 * 60 * 1000;
  for (DWORD waited = 0; waited < kLimitMs; waited += kPollMs) {
    if (::GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) return 0;
    ::Sleep(kPollMs);
  }
  return 3;
}
