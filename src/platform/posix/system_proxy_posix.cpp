#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/posix/system_proxy_posix.h"

namespace corva::http {
namespace {

// curl's port for a proxy named without one.
constexpr std::uint16_t kCurlProxyPort = 1080;

// The first variable of `names` that is set and not empty; empty when none is.
std::string FirstSet(const TEnvironmentLookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = lookup(name);
    if (value && *value) return value;
  }
  return {};
}

std::vector<std::string_view> NoProxyEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) entries.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

bool IsIpAddress(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return IsAsciiDigit(c) || c == '.'; });
}

// A name matches itself and its subdomains; leading and trailing dots are ignored.
bool MatchesName(std::string_view entry, std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty() || entry.size() > host.size()) return false;
  if (entry.size() == host.size()) return EqualsIgnoringAsciiCase(entry, host);
  return host[host.size() - entry.size() - 1] == '.' &&
         EqualsIgnoringAsciiCase(entry, host.substr(host.size() - entry.size()));
}

bool NoProxyMatches(std::string_view list, std::string_view host) {
  if (list == "*") return true;
  for (std::string_view entry : NoProxyEntries(list)) {
    if (IsIpAddress(host) ? entry == host : MatchesName(entry, host)) return true;
  }
  return false;
}

}  // namespace

TProxyRoutes EnvironmentProxyRoutes(const TEnvironmentLookup& lookup, const THttpUrl& url) {
  std::string proxy = url.scheme == "https" ? FirstSet(lookup, {"https_proxy", "HTTPS_PROXY"})
                                            : FirstSet(lookup, {"http_proxy"});
  if (proxy.empty()) proxy = FirstSet(lookup, {"all_proxy", "ALL_PROXY"});
  if (proxy.empty() || NoProxyMatches(FirstSet(lookup, {"no_proxy", "NO_PROXY"}), url.host)) return {std::nullopt};
  return {ParseProxyAddress(proxy, kCurlProxyPort)};
}

TProxyRoutes SystemProxyRoutes(const THttpUrl& url) {
  return EnvironmentProxyRoutes([](const char* name) { return std::getenv(name); }, url);
}

}  // namespace corva::http
