// The proxy settings Windows' own internet stack (WinINet) keeps for the user.

#include <windows.h>

#include "platform/http/http_proxy.h"

namespace corva::http {
namespace {

constexpr char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The value as text; empty when it is missing or not a string.
std::string ReadString(const char* name) {
  DWORD size = 0;
  if (::RegGetValueA(HKEY_CURRENT_USER, kInternetSettingsKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0)
    return {};
  std::string text(size, '\0');
  if (::RegGetValueA(HKEY_CURRENT_USER, kInternetSettingsKey, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS)
    return {};
  return text.substr(0, text.find('\0'));
}

}  // namespace

TProxySettings SystemProxySettings() {
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  if (::RegGetValueA(HKEY_CURRENT_USER, kInternetSettingsKey, "ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled,
                     &size) != ERROR_SUCCESS ||
      enabled == 0)
    return {};
  return {true, ReadString("ProxyServer"), ReadString("ProxyOverride")};
}

}  // namespace corva::http
