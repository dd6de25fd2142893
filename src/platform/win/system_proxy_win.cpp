// Which proxy serves a URL, as Windows answers it: WinHTTP reads the Internet Options
// settings that apply to this user (the machine's where policy makes them per machine),
// runs a PAC script or WPAD detection, and we read its answer into routes.

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_proxy.h"
#include "platform/http/http_url.h"
#include "platform/thread.h"
#include "platform/win/ansi.h"
#include "platform/win/handles.h"
#include "platform/win/system_proxy_win.h"

namespace corva::http {
namespace {

// A PAC script or WPAD lookup that has not answered by then is given up, as Windows gives
// up automatic configuration: the settings' own proxy, or direct.
constexpr std::chrono::milliseconds kAutoProxyTimeLimit{5000};
// Each of WinHTTP's own waits while it fetches the script (resolve, connect, send, receive).
constexpr int kAutoProxyStepLimitMs = 4000;

// Proxy names and lists are ASCII; anything else cannot be read as one and is kept as "?".
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; text && *text; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
  return narrow;
}

struct TUserSettings {
  bool autoDetect = false;
  std::wstring autoConfigUrl;
  std::string proxy;  // empty: no manual proxy
  std::string bypass;
};

// The settings that apply; none when Windows has none (a direct connection).
TUserSettings ReadUserSettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  win::UniqueGlobalText autoConfigUrl(config.lpszAutoConfigUrl), proxy(config.lpszProxy),
      bypass(config.lpszProxyBypass);
  TUserSettings settings;
  settings.autoDetect = config.fAutoDetect != FALSE;
  if (autoConfigUrl) settings.autoConfigUrl = autoConfigUrl.get();
  settings.proxy = Narrow(proxy.get());
  settings.bypass = Narrow(bypass.get());
  return settings;
}

// What one WinHttpGetProxyForUrl was asked and answered. The thread it runs on and the
// caller share it: a caller that stopped waiting leaves it to that thread.
struct TAutoProxyJob {
  std::wstring url;
  bool autoDetect = false;
  std::wstring autoConfigUrl;
  bool answered = false;
  std::string proxyList;  // empty: direct
};

void AskWinHttp(TAutoProxyJob& job) {
  win::UniqueInternetHandle session(
      ::WinHttpOpen(L"CorvaTrevalionLauncher", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
  if (!session) return;
  ::WinHttpSetTimeouts(session.get(), kAutoProxyStepLimitMs, kAutoProxyStepLimitMs, kAutoProxyStepLimitMs,
                       kAutoProxyStepLimitMs);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (job.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!job.autoConfigUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = job.autoConfigUrl.c_str();
  }
  WINHTTP_PROXY_INFO info{};
  const DWORD answer = win::AskForProxyLoggingOnWhenChallenged([&](BOOL autoLogon) -> DWORD {
    options.fAutoLogonIfChallenged = autoLogon;
    return ::WinHttpGetProxyForUrl(session.get(), job.url.c_str(), &options, &info) ? ERROR_SUCCESS : ::GetLastError();
  });
  if (answer != ERROR_SUCCESS) return;
  win::UniqueGlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
  job.answered = true;
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) job.proxyList = Narrow(proxy.get());
}

bool AsksAutomaticConfiguration(const TUserSettings& settings) {
  return settings.autoDetect || !settings.autoConfigUrl.empty();
}

// The automatic configuration's question for `url`, asked on a thread of its own from now on.
struct TAutoProxyQuestion {
  std::shared_ptr<TAutoProxyJob> job;
  TTimedWork work;
};

TAutoProxyQuestion AskAutomaticConfiguration(const THttpUrl& url, const TUserSettings& settings) {
  // Not make_shared, which links the library's shared_ptr object (docs/ARCHITECTURE.md, "Size").
  const std::shared_ptr<TAutoProxyJob> job(new TAutoProxyJob());
  job->url = win::Utf8ToWide(url.scheme + "://" + HostHeaderValue(url) + url.target);
  job->autoDetect = settings.autoDetect;
  job->autoConfigUrl = settings.autoConfigUrl;
  return {job, TTimedWork([job] { AskWinHttp(*job); })};
}

// The routes of the settings as they were read, once the automatic configuration's question
// has answered or (no thread, no answer in time) given none: then the settings' own proxy,
// or direct.
TProxyRoutes RoutesAfter(const TAutoProxyQuestion* question, const TUserSettings& settings, const THttpUrl& url) {
  if (question && question->work.EndedWithin(kAutoProxyTimeLimit) && question->job->answered) {
    if (question->job->proxyList.empty()) return TProxyRoutes{std::nullopt};
    return ProxyListRoutes(question->job->proxyList);
  }
  if (!settings.proxy.empty()) return ManualProxyRoutes(settings.proxy, settings.bypass, url);
  return {std::nullopt};
}

}  // namespace

TProxyRoutes SystemProxyRoutes(const THttpUrl& url) {
  const TUserSettings settings = ReadUserSettings();
  if (!AsksAutomaticConfiguration(settings)) return RoutesAfter(nullptr, settings, url);
  const TAutoProxyQuestion question = AskAutomaticConfiguration(url, settings);
  return RoutesAfter(&question, settings, url);
}

TProxyResolver SystemProxyRoutesAskedAhead(std::string_view updateUrl) {
  const std::optional<THttpUrl> url = ParseUrl(updateUrl);
  if (!url) return SystemProxyRoutes;
  const TUserSettings settings = ReadUserSettings();
  if (!AsksAutomaticConfiguration(settings)) return SystemProxyRoutes;  // nothing that takes a while
  const TAutoProxyQuestion question = AskAutomaticConfiguration(*url, settings);
  return [ahead = *url, question, settings](const THttpUrl& asked) {
    if (asked.scheme != ahead.scheme || asked.host != ahead.host || asked.port != ahead.port)
      return SystemProxyRoutes(asked);
    return RoutesAfter(&question, settings, asked);
  };
}

}  // namespace corva::http

namespace corva::win {

DWORD AskForProxyLoggingOnWhenChallenged(const std::function<DWORD(BOOL autoLogon)>& ask) {
  const DWORD answer = ask(FALSE);
  return answer == ERROR_WINHTTP_LOGIN_FAILURE ? ask(TRUE) : answer;
}

}  // namespace corva::win
