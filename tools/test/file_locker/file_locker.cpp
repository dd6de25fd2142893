// Test helper: file_locker [--share-read] <file> <release-flag> opens the file without
// sharing (or, with --share-read, sharing reading only, as a running program's file is
// held), prints "locked", and holds it until the release flag file exists (at most five
// minutes), so that deleting or replacing the file fails with a sharing violation meanwhile.

#include <windows.h>

#include <cstdio>

#include "platform/win/handles.h"

int wmain(int argc, wchar_t** argv) {
  const bool shareRead = argc == 4 && ::lstrcmpW(argv[1], L"--share-read") == 0;
  if (argc != 3 && !shareRead) {
    std::fputs("usage: file_locker [--share-read] <file> <release-flag>\n", stderr);
    return 2;
  }
  if (shareRead) ++argv;
  const corva::win::UniqueHandle file(::CreateFileW(argv[1], GENERIC_READ, shareRead ? FILE_SHARE_READ : 0, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
