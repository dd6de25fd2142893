// Test and demo stand-in for the client program (installed as Trevalion.exe): shows the
// command line and working folder it was started with in a small window.
//
// For tests it can also append them as one JSON line (UTF-8) to a file and close itself:
//   CORVA_SAMPLE_CLIENT_RECORD=<path>  the file to append to
//   CORVA_SAMPLE_CLIENT_EXIT=<ms>      close the window after that long; 0: show none
// The same settings may come from "sample_client.ini" next to the program, as lines
// "record=<path>" and "exit=<ms>" (UTF-8); the environment wins. The file keeps its
// name whatever the program is renamed to, so a test can put it in the install folder.
//
// Record: {"exe": ..., "cmdline": ..., "args": ..., "cwd": ...}, where "args" is the
// command line after the program name, as the program got it.

#include <windows.h>

#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/win/handles.h"

namespace {

constexpr wchar_t kWindowClass[] = L"CorvaSampleClient";
constexpr UINT_PTR kExitTimer = 1;

std::string ToUtf8(const std::wstring& text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::wstring FromUtf8(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::wstring ProgramPath() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring CurrentFolder() {
  std::wstring folder(32768, L'\0');
  folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

// What follows the program name, skipped as the C run time skips it.
std::wstring ArgumentsOf(const std::wstring& commandLine) {
  size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == L'"') {
    at = commandLine.find(L'"', 1);
    at = at == std::wstring::npos ? commandLine.size() : at + 1;
  } else {
    while (at < commandLine.size() && commandLine[at] != L' ' && commandLine[at] != L'\t') ++at;
  }
  while (at < commandLine.size() && (commandLine[at] == L' ' || commandLine[at] == L'\t')) ++at;
  return commandLine.substr(at);
}

struct Settings {
  std::wstring recordFile;
  std::optional<UINT> exitAfterMs;
};

std::optional<std::wstring> Environment(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (length == 0 || length >= value.size()) return std::nullopt;
  value.resize(length);
  return value;
}

std::optional<UINT> ParseMs(const std::wstring& text) {
  try {
    return static_cast<UINT>(std::stoul(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The whole file, or "" when it cannot be read.
std::string ReadSmallFile(const std::wstring& path) {
  const corva::win::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  std::string content(65536, '\0');
  DWORD read = 0;
  if (!::ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &read, nullptr)) return {};
  content.resize(read);
  return content;
}

Settings ReadSettings(const std::wstring& programPath) {
  Settings settings;
  const std::wstring iniPath = programPath.substr(0, programPath.find_last_of(L'\\') + 1) + L"sample_client.ini";
  std::istringstream ini(ReadSmallFile(iniPath));
  for (std::string line; std::getline(ini, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::wstring value = FromUtf8(line.substr(equals + 1));
    if (key == "record") settings.recordFile = value;
    if (key == "exit") settings.exitAfterMs = ParseMs(value);
  }
  if (auto record = Environment(L"CORVA_SAMPLE_CLIENT_RECORD")) settings.recordFile = *record;
  if (auto exit = Environment(L"CORVA_SAMPLE_CLIENT_EXIT")) settings.exitAfterMs = ParseMs(*exit);
  return settings;
}

void Record(const std::wstring& file, const nlohmann::json& record) {
  const std::string line = record.dump() + "\n";
  const corva::win::UniqueHandle out(::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return;
  DWORD written = 0;
  ::WriteFile(out.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kExitTimer) ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

int ShowWindowUntilClosed(HINSTANCE instance, const std::wstring& text, std::optional<UINT> exitAfterMs) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassW(&windowClass);

  const HWND window = ::CreateWindowExW(0, kWindowClass, L"Trevalion (sample client)",
                                        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 640, 220, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  RECT client{};
  ::GetClientRect(window, &client);
  const HWND edit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", text.c_str(),
                                      WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 8, 8,
                                      client.right - 16, client.bottom - 16, window, nullptr, instance, nullptr);
  ::SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  if (exitAfterMs) ::SetTimer(window, kExitTimer, *exitAfterMs, nullptr);
  ::ShowWindow(window, SW_SHOW);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const std::wstring commandLine = ::GetCommandLineW();
  const std::wstring arguments = ArgumentsOf(commandLine);
  const std::wstring programPath = ProgramPath();
  const std::wstring folder = CurrentFolder();
  const Settings settings = ReadSettings(programPath);

  if (!settings.recordFile.empty()) {
    Record(settings.recordFile, {{"exe", ToUtf8(programPath)},
                                 {"cmdline", ToUtf8(commandLine)},
                                 {"args", ToUtf8(arguments)},
                                 {"cwd", ToUtf8(folder)}});
  }
  if (settings.exitAfterMs == 0u) return 0;

  const std::wstring text = L"Command line:\r\n" + commandLine + L"\r\n\r\nArguments:\r\n" + arguments +
                            L"\r\n\r\nWorking folder:\r\n" + folder;
  return ShowWindowUntilClosed(instance, text, settings.exitAfterMs);
}
