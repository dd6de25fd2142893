#include "platform/http/http_proxy.h"

#include <cctype>
#include <vector>

#include "platform/ascii.h"

namespace corva::http {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The non-empty entries of a list separated by ";" or white space.
std::vector<std::string_view> ListEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find_first_of("; \t", start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = Trim(list.substr(start, end - start));
    if (!entry.empty()) entries.push_back(entry);
    start = end + 1;
  }
  return entries;
}

// "*" stands for any run of characters; case is ignored.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (WildcardMatch(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && EqualsIgnoringAsciiCase(pattern.substr(0, 1), text.substr(0, 1)) &&
         WildcardMatch(pattern.substr(1), text.substr(1));
}

// "host[:port]", optionally written as "http://host[:port][/]"; a proxy is spoken to in
// plain HTTP, on port 80 unless another is named.
std::optional<TProxyAddress> ParseProxyAddress(std::string_view text) {
  std::string url(text.find("://") == std::string_view::npos ? "http://" + std::string(text) : std::string(text));
  std::optional<THttpUrl> parsed = ParseUrl(url);
  if (!parsed || parsed->scheme != "http" || parsed->target != "/") return std::nullopt;
  return TProxyAddress{parsed->host, parsed->port};
}

// The server list's entry for `scheme`: its own "scheme=" entry, else an entry without a
// scheme, else none.
std::optional<std::string_view> ServerEntryFor(std::string_view servers, std::string_view scheme) {
  std::optional<std::string_view> forEveryScheme;
  for (std::string_view entry : ListEntries(servers)) {
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (!forEveryScheme) forEveryScheme = entry;
    } else if (EqualsIgnoringAsciiCase(Trim(entry.substr(0, equals)), scheme)) {
      return Trim(entry.substr(equals + 1));
    }
  }
  return forEveryScheme;
}

}  // namespace

bool BypassesProxy(std::string_view bypass, std::string_view host) {
  for (std::string_view entry : ListEntries(bypass)) {
    if (EqualsIgnoringAsciiCase(entry, "<local>")) {
      if (host.find_first_of(".:") == std::string_view::npos) return true;
    } else if (WildcardMatch(entry, host)) {
      return true;
    }
  }
  return false;
}

std::optional<TProxyAddress> ProxyFor(const TProxySettings& settings, const THttpUrl& url) {
  if (!settings.enabled || BypassesProxy(settings.bypass, url.host)) return std::nullopt;
  std::optional<std::string_view> entry = ServerEntryFor(settings.servers, url.scheme);
  if (!entry) return std::nullopt;
  return ParseProxyAddress(*entry);
}

}  // namespace corva::http
