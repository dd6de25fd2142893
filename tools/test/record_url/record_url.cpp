// Test stand-in for the default web browser: appends the URL it was asked to open, as
// one line of UTF-8, to the file named by CORVA_RECORD_URL_FILE (or record_url.log next to
// itself), and exits.

#include <windows.h>

#include <string>

#include "platform/win/handles.h"

namespace {

std::wstring RecordFile() {
  wchar_t path[MAX_PATH * 2];
  const DWORD length = ::GetEnvironmentVariableW(L"CORVA_RECORD_URL_FILE", path, MAX_PATH * 2);
  if (length > 0 && length < MAX_PATH * 2) return path;
  const DWORD self = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring file(path, self);
  return file.substr(0, file.find_last_of(L'\\') + 1) + L"record_url.log";
}

// The whole command line after the program name: the shell passes the URL as "%1".
std::wstring Argument() {
  std::wstring line = ::GetCommandLineW();
  size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring::npos ? line.size() : at + 1;
  } else {
    at = line.find(L' ');
    if (at == std::wstring::npos) at = line.size();
  }
  while (at < line.size() && line[at] == L' ') ++at;
  std::wstring argument = line.substr(at);
  if (argument.size() >= 2 && argument.front() == L'"' && argument.back() == L'"')
    argument = argument.substr(1, argument.size() - 2);
  return argument;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::wstring url = Argument() + L"\n";
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), utf8.data(), size, nullptr, nullptr);
  const corva::win::UniqueHandle file(::CreateFileW(RecordFile().c_str(), FILE_APPEND_DATA,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 1;
  DWORD written = 0;
  return ::WriteFile(file.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) ? 0 : 1;
}
