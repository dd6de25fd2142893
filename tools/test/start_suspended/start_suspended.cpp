// Test helper: start_suspended <program> starts the program suspended, prints
// "suspended", waits until the program's file is gone (the test removes it; Windows
// itself refuses while the image is mapped), lets it run and exits with its exit code.
// The program then finds its own file gone: a launcher that cannot read itself.

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win/handles.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: start_suspended <program.exe>\n", stderr);
    return 2;
  }
  std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &info)) {
    std::fprintf(stderr, "CreateProcess failed: %lu\n", ::GetLastError());
    return 2;
  }
  const corva::win::UniqueHandle process(info.hProcess);
  const corva::win::UniqueHandle thread(info.hThread);
  std::puts("suspended");
  std::fflush(stdout);
  for (int waited = 0; ::GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES; waited += 50) {
    if (waited > 30000) {
      ::TerminateProcess(process.get(), 3);
      std::fputs("the program's file was not removed\n", stderr);
      return 2;
    }
    ::Sleep(50);
  }
  ::ResumeThread(thread.get());
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process.get(), &exitCode);
  return static_cast<int>(exitCode);
}
