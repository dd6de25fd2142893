#include "platform/http/http_cookies.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/http/http_response.h"

namespace corva::http {
namespace {

// Control bytes (CR, LF, NUL, ...) would break the Cookie line that sends them back.
bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Splits "name=value" (the value may be empty or missing).
std::pair<std::string_view, std::string_view> SplitPair(std::string_view part) {
  std::size_t equals = part.find('=');
  if (equals == std::string_view::npos) return {TrimBlanks(part), {}};
  return {TrimBlanks(part.substr(0, equals)), TrimBlanks(part.substr(equals + 1))};
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

bool DomainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
         host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The directory of the request path: the default path of a cookie without Path.
std::string DefaultPath(std::string_view requestPath) {
  std::size_t slash = requestPath.rfind('/');
  if (slash == 0 || slash == std::string_view::npos) return "/";
  return std::string(requestPath.substr(0, slash));
}

}  // namespace

void TCookieJar::StoreSetCookie(const THttpUrl& origin, std::string_view value) { Store(origin, value); }

void TCookieJar::StoreSetCookie2(const THttpUrl& origin, std::string_view value) {
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ',' && !quoted)) {
      Store(origin, value.substr(start, i - start));
      start = i + 1;
    }
  }
}

void TCookieJar::Store(const THttpUrl& origin, std::string_view text) {
  std::size_t semicolon = text.find(';');
  auto [name, value] = SplitPair(text.substr(0, semicolon));
  if (name.empty() || HasControlByte(name) || HasControlByte(value)) return;
  TCookie cookie{std::string(name), std::string(value), origin.host, DefaultPath(TargetPath(origin)), true, false};
  bool expired = false;
  while (semicolon != std::string_view::npos) {
    text.remove_prefix(semicolon + 1);
    semicolon = text.find(';');
    auto [attribute, attributeValue] = SplitPair(text.substr(0, semicolon));
    std::string key = LowerAscii(attribute);
    attributeValue = Unquote(attributeValue);
    if (key == "domain" && !attributeValue.empty()) {
      std::string domain = LowerAscii(attributeValue.front() == '.' ? attributeValue.substr(1) : attributeValue);
      if (!DomainMatches(origin.host, domain)) return;
      cookie.domain = domain;
      cookie.hostOnly = false;
    } else if (key == "path" && !attributeValue.empty() && attributeValue.front() == '/') {
      cookie.path = std::string(attributeValue);
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "max-age") {
      expired = !attributeValue.empty() && (attributeValue.front() == '-' || attributeValue == "0");
    }
  }
  std::erase_if(FCookies, [&cookie](const TCookie& kept) {
    return kept.name == cookie.name && kept.domain == cookie.domain && kept.path == cookie.path;
  });
  if (expired) return;
  if (FCookies.size() == kMaxCookies) FCookies.erase(FCookies.begin());
  FCookies.push_back(std::move(cookie));
}

std::string TCookieJar::CookieHeaderFor(const THttpUrl& target) const {
  std::string_view path = TargetPath(target);
  std::vector<const TCookie*> matching;
  for (const TCookie& cookie : FCookies) {
    bool hostMatches = cookie.hostOnly ? target.host == cookie.domain : DomainMatches(target.host, cookie.domain);
    const bool channelMatches = !cookie.secure || target.scheme == "https";
    if (hostMatches && PathMatches(path, cookie.path) && channelMatches) matching.push_back(&cookie);
  }
  std::stable_sort(matching.begin(), matching.end(),
                   [](const TCookie* a, const TCookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const TCookie* cookie : matching) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

}  // namespace corva::http
