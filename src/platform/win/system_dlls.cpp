#include "platform/win/system_dlls.h"

#include <windows.h>
#include <delayimp.h>

#include <string>

namespace corva::win {
namespace {

// The delay-load resolver's hook: before it would call LoadLibraryA with the bare name
// (which searches the program's folder first), load System32's copy by its full path.
// Returning nothing leaves every other step to the resolver.
FARPROC WINAPI DelayLoadNotification(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  path += L'\\';
  for (const char* c = info->szDll; *c != '\0'; ++c) path += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  // The DLL's own dependencies are then searched for from System32 too.
  return reinterpret_cast<FARPROC>(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace

void LoadSystemDllsFromSystem32Only() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories) setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace corva::win

// The resolver (the MinGW runtime's __delayLoadHelper2) asks this hook; defined here, in
// the file the entry links in, it takes the place of the runtime's empty one (delayimp.h
// declares it extern "C").
PfnDliHook __pfnDliNotifyHook2 = corva::win::DelayLoadNotification;
