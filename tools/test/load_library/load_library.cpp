// load_library <name>: LoadLibraryW(name) with the default search order; prints "loaded"
// or "failed <error code>".

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_library <name>\n");
    return 2;
  }
  if (::LoadLibraryW(argv[1]) == nullptr) {
    std::printf("failed %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("loaded\n");
  return 0;
}
