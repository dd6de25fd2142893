// start_floor <release url> <client.exe> <client argument>: what an up-to-date start must do
// and nothing more, as the floor the release benchmark sets our launcher beside: a window,
// a 500 ms timer, one WinHTTP GET of the release file (its body read and dropped, waited
// for 9 s at most, as our launcher's release request), then CreateProcess of the client;
// then it ends. Exit code 0
// once the client was started, 1 when it could not be.

#include <windows.h>
#include <winhttp.h>

#include <string>
#include <vector>

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr int kRequestLimitMs = 9'000;

std::wstring Wide(const char* text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
  if (size > 1) ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
  return wide;
}

// The release file's GET; whether it ended, failed or timed out changes nothing after it.
DWORD WINAPI FetchRelease(void* urlText) {
  const std::wstring& url = *static_cast<const std::wstring*>(urlText);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  wchar_t host[256] = {}, path[2048] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return 1;
  HINTERNET session = ::WinHttpOpen(L"start_floor", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return 1;
  ::WinHttpSetTimeouts(session, kRequestLimitMs, kRequestLimitMs, kRequestLimitMs, kRequestLimitMs);
  HINTERNET connection = ::WinHttpConnect(session, host, parts.nPort, 0);
  HINTERNET request =
      connection
          ? ::WinHttpOpenRequest(connection, L"GET", path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
          : nullptr;
  if (request && ::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      ::WinHttpReceiveResponse(request, nullptr)) {
    std::vector<char> buffer(4096);
    DWORD read = 0;
    while (::WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read) && read > 0) {
    }
  }
  if (request) ::WinHttpCloseHandle(request);
  if (connection) ::WinHttpCloseHandle(connection);
  ::WinHttpCloseHandle(session);
  return 0;
}

// Wine's WinHTTP does not end every wait on its time-outs: the GET runs on a thread of its
// own, and the process ends without it once the bound has passed.
void FetchReleaseWithin(const std::wstring& url, DWORD limitMs) {
  HANDLE thread = ::CreateThread(nullptr, 0, FetchRelease, const_cast<std::wstring*>(&url), 0, nullptr);
  if (!thread) return;
  ::WaitForSingleObject(thread, limitMs);
  ::CloseHandle(thread);
}

bool StartClient(const std::wstring& program, const std::wstring& argument) {
  std::wstring commandLine = L"\"" + program + L"\" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
    return false;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

std::wstring gUrl, gProgram, gArgument;
bool gStarted = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kTimerId) {
    ::KillTimer(window, kTimerId);
    FetchReleaseWithin(gUrl, kRequestLimitMs);
    gStarted = StartClient(gProgram, gArgument);
    ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  if (__argc != 4) return 2;
  gUrl = Wide(__argv[1]);
  gProgram = Wide(__argv[2]);
  gArgument = Wide(__argv[3]);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"StartFloor";
  ::RegisterClassW(&windowClass);
  HWND window = ::CreateWindowExW(0, L"StartFloor", L"start_floor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  400, 150, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ::ShowWindow(window, show);
  ::SetTimer(window, kTimerId, 500, nullptr);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return gStarted ? 0 : 1;
}
