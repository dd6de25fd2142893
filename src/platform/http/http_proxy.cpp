#include "platform/http/http_proxy.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/ascii.h"
#include "platform/http/http_url.h"

namespace corva::http {
namespace {

bool IsListSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The non-empty entries of a list separated by ";" or white space. White space around
// "=" belongs to its entry: "http = proxy:3128" is one entry.
std::vector<std::string> ListEntries(std::string_view list) {
  std::vector<std::string> entries;
  std::string entry;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ';';
    if (IsListSpace(c)) {
      std::size_t next = list.find_first_not_of(" \t\r\n", i);
      const bool besideEquals =
          (!entry.empty() && entry.back() == '=') || (next != std::string_view::npos && list[next] == '=');
      if (besideEquals) continue;
    }
    if (c == ';' || IsListSpace(c)) {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  return entries;
}

// "*" stands for any run of characters; case is ignored. A mismatch goes back only to
// the last star, so many stars cost no more than one (length of pattern times text).
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star;  // the last star met in the pattern
  std::size_t starText = 0;         // where the text that star takes ends so far
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starText = t;
    } else if (p < pattern.size() && LowerAscii(pattern[p]) == LowerAscii(text[t])) {
      ++p;
      ++t;
    } else if (star) {
      p = *star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct TServerEntry {
  std::string scheme;  // empty: every scheme
  std::string address;
};

std::vector<TServerEntry> ServerEntries(std::string_view servers) {
  std::vector<TServerEntry> entries;
  for (const std::string& entry : ListEntries(servers)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      entries.push_back({"", entry});
      continue;
    }
    TServerEntry parsed{LowerAscii(entry.substr(0, equals)), entry.substr(equals + 1)};
    if (parsed.scheme.empty()) throw TFailure(TFailureKind::kProxy, "proxy setting cannot be read: " + entry);
    if (!parsed.address.empty()) entries.push_back(std::move(parsed));
  }
  return entries;
}

// The entry for `scheme`: its own, else the one for every scheme.
const TServerEntry* EntryFor(const std::vector<TServerEntry>& entries, const std::string& scheme) {
  auto own = std::find_if(entries.begin(), entries.end(), [&](const TServerEntry& e) { return e.scheme == scheme; });
  if (own != entries.end()) return &*own;
  auto every = std::find_if(entries.begin(), entries.end(), [](const TServerEntry& e) { return e.scheme.empty(); });
  return every != entries.end() ? &*every : nullptr;
}

struct TBypassEntry {
  std::string_view scheme;  // empty: any
  std::string_view host;
  std::optional<std::uint16_t> port;
};

// "[scheme://]host[:port]" with "[v6]" for an IPv6 host; nullopt when it cannot be read,
// which matches nothing.
std::optional<TBypassEntry> ParseBypassEntry(std::string_view entry) {
  TBypassEntry parsed;
  if (std::size_t scheme = entry.find("://"); scheme != std::string_view::npos) {
    parsed.scheme = entry.substr(0, scheme);
    entry.remove_prefix(scheme + 3);
  }
  std::string_view port;
  if (!entry.empty() && entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parsed.host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    const std::size_t colon = entry.find(':');
    parsed.host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  } else {
    parsed.host = entry;  // a name, or an IPv6 address written bare
  }
  if (!port.empty()) {
    parsed.port = ParsePort(port);
    if (!parsed.port) return std::nullopt;
  }
  return parsed;
}

bool MatchesBypassEntry(std::string_view entry, const THttpUrl& url) {
  if (EqualsIgnoringAsciiCase(entry, "<local>")) return url.host.find_first_of(".:") == std::string::npos;
  std::optional<TBypassEntry> parsed = ParseBypassEntry(entry);
  return parsed && (parsed->scheme.empty() || EqualsIgnoringAsciiCase(parsed->scheme, url.scheme)) &&
         (!parsed->port || *parsed->port == url.port) && WildcardMatch(parsed->host, url.host);
}

// True when "[scheme://]authority[/]" names a port after its host.
bool NamesPort(std::string_view text) {
  if (std::size_t scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
  text = text.substr(0, text.find('/'));
  if (std::size_t bracket = text.rfind(']'); bracket != std::string_view::npos) text.remove_prefix(bracket);
  return text.find(':') != std::string_view::npos;
}

}  // namespace

TProxyAddress ParseProxyAddress(std::string_view text, std::uint16_t defaultPort) {
  const bool hasScheme = text.find("://") != std::string_view::npos;
  std::optional<THttpUrl> parsed = ParseUrl(hasScheme ? std::string(text) : "http://" + std::string(text));
  if (!parsed || parsed->scheme != "http" || parsed->target != "/" || parsed->host.empty() || parsed->port == 0)
    throw TFailure(TFailureKind::kProxy, "proxy setting cannot be read as an HTTP proxy: " + std::string(text));
  return {parsed->host, NamesPort(text) ? parsed->port : defaultPort};
}

bool BypassesProxy(std::string_view bypass, const THttpUrl& url) {
  for (const std::string& entry : ListEntries(bypass)) {
    if (MatchesBypassEntry(entry, url)) return true;
  }
  return false;
}

TProxyRoutes ManualProxyRoutes(std::string_view servers, std::string_view bypass, const THttpUrl& url) {
  const std::vector<TServerEntry> entries = ServerEntries(servers);
  if (BypassesProxy(bypass, url)) return {std::nullopt};
  if (const TServerEntry* entry = EntryFor(entries, url.scheme)) return {ParseProxyAddress(entry->address)};
  if (EntryFor(entries, "socks"))
    throw TFailure(TFailureKind::kProxy, "a SOCKS proxy is set for " + url.scheme + "; SOCKS is not spoken");
  return {std::nullopt};
}

TProxyRoutes ProxyListRoutes(std::string_view list) {
  TProxyRoutes routes;
  for (const std::string& entry : ListEntries(list)) {
    if (EqualsIgnoringAsciiCase(entry, "DIRECT"))
      routes.push_back(std::nullopt);
    else
      routes.push_back(ParseProxyAddress(entry));
  }
  if (routes.empty()) throw TFailure(TFailureKind::kProxy, "the proxy list names no proxy");
  return routes;
}

TProxyResolver AskedOncePerHost(TProxyResolver resolver) {
  // A run's few hosts, looked up in order: a std::map would link the library's tree.
  using TAnswers = std::vector<std::pair<std::string, TProxyRoutes>>;
  // Not make_shared, which links the library's shared_ptr object (docs/ARCHITECTURE.md, "Size").
  const std::shared_ptr<TAnswers> answers(new TAnswers());
  return [resolver = std::move(resolver), answers](const THttpUrl& url) {
    const std::string key = url.scheme + "://" + HostHeaderValue(url);
    for (const auto& [known, routes] : *answers)
      if (known == key) return routes;
    return answers->emplace_back(key, resolver(url)).second;
  };
}

}  // namespace corva::http
