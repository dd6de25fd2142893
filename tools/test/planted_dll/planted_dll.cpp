// planted_dll.dll: when a process loads it, it writes "<its own path>.loaded" holding the
// loading program's path, and fails nothing else.

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH + 8];
  const DWORD length = ::GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  ::lstrcatW(path, L".loaded");
  wchar_t program[MAX_PATH];
  const DWORD programLength = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  const HANDLE mark = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark == INVALID_HANDLE_VALUE) return TRUE;
  DWORD written = 0;
  ::WriteFile(mark, program, programLength * sizeof(wchar_t), &written, nullptr);
  ::CloseHandle(mark);
  return TRUE;
}
