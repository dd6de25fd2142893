#include "platform/http/http_url.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"
#include "platform/hex.h"

namespace corva::http {
namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::uint16_t> DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Takes an unsigned char so that bytes from 0x80 up compare as large values and are refused; '%'
// passes, which keeps existing escapes from being encoded twice.
bool MayStandInTarget(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string EncodeTarget(std::string_view target) {
  std::string encoded;
  encoded.reserve(target.size());
  for (char c : target) {
    auto byte = static_cast<unsigned char>(c);
    if (MayStandInTarget(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kUpperHexDigits[byte >> 4];
      encoded += kUpperHexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

bool IsHostCharacter(char c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
}

// Splits "host[:port]" or "[v6]:port"; false when either part is malformed.
bool ParseAuthority(std::string_view authority, THttpUrl& url) {
  // The last '@' counts, so an '@' inside the user information does not cut the host short.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:81" close is 4: the host is the 3 characters from index 1, the rest is ":81".
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return HexDigitValue(c) >= 0 || c == ':' || c == '.';
        }))
      return false;
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostCharacter)) return false;
  }
  url.host = LowerAscii(host);
  // "host:" and "host" both leave url.port alone, so the caller has to set the default beforehand.
  if (port.empty()) return true;
  const auto number = ParsePort(port);
  if (!number) return false;
  url.port = *number;
  return true;
}

std::string_view WithoutFragment(std::string_view text) { return text.substr(0, text.find('#')); }

// RFC 3986 section 5.2.4: removes "." and ".." segments from an absolute path.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  bool trailingSlash = false;
  // Running up to start == size lets a path that ends in '/' push one last empty segment, which
  // writes that slash back: "/a/" stays "/a/".
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view segment = path.substr(start, end - start);
    trailingSlash = (segment == "." || segment == "..");
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string result;
  for (std::string_view segment : segments) {
    result += '/';
    result += segment;
  }
  // The flag holds what the last segment set: "/a/b/.." leaves "/a" and needs the slash to become
  // "/a/".
  if (trailingSlash || result.empty()) result += '/';
  return result;
}

std::string NormalizeTarget(std::string_view target) {
  std::size_t query = target.find('?');
  // The query is split off first because dots and slashes in it are data: "/a/../b?x=/../y"
  // becomes "/b?x=/../y".
  std::string path = RemoveDotSegments(target.substr(0, query));
  if (query != std::string_view::npos) path += target.substr(query);
  return EncodeTarget(path);
}

}  // namespace

// Length of a leading "scheme:" (without the colon), 0 when the text starts with none.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAsciiAlpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  const auto value = digits.size() <= 5 ? ParseDecimalUpTo(digits, 65535) : std::nullopt;
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<THttpUrl> ParseUrl(std::string_view text) {
  text = WithoutFragment(text);
  std::size_t schemeLength = SchemeLength(text);
  if (schemeLength == 0 || text.substr(schemeLength, 3) != "://") return std::nullopt;
  THttpUrl url;
  url.scheme = LowerAscii(text.substr(0, schemeLength));
  std::optional<std::uint16_t> port = DefaultPort(url.scheme);
  if (!port) return std::nullopt;
  url.port = *port;
  std::string_view rest = text.substr(schemeLength + 3);
  std::size_t targetStart = std::min(rest.find_first_of("/?"), rest.size());
  if (!ParseAuthority(rest.substr(0, targetStart), url)) return std::nullopt;
  std::string target(rest.substr(targetStart));
  if (target.empty() || target[0] == '?') target.insert(0, "/");
  url.target = NormalizeTarget(target);
  return url;
}

std::optional<THttpUrl> ResolveLocation(const THttpUrl& base, std::string_view location) {
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t')) location.remove_suffix(1);
  location = WithoutFragment(location);
  if (location.empty()) return std::nullopt;
  // "h:81/x" also counts as having a scheme here; ParseUrl then refuses it because no "://"
  // follows.
  if (SchemeLength(location) != 0) return ParseUrl(location);
  if (location.substr(0, 2) == "//") return ParseUrl(base.scheme + ":" + std::string(location));
  THttpUrl url = base;
  if (location[0] == '/') {
    url.target = NormalizeTarget(location);
  } else if (location[0] == '?') {
    url.target = NormalizeTarget(std::string(TargetPath(base)) + std::string(location));
  } else {
    std::string_view basePath = TargetPath(base);
    // Cutting after the last '/' replaces the final segment: base path "/a/b" and location "c"
    // give "/a/c".
    url.target = NormalizeTarget(std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(location));
  }
  return url;
}

std::string HostHeaderValue(const THttpUrl& url) {
  std::string host = url.host.find(':') == std::string::npos ? url.host : "[" + url.host + "]";
  if (url.port != DefaultPort(url.scheme)) host += ":" + std::to_string(url.port);
  return host;
}

// The view points into url.target and dangles once url is gone or its target changes.
std::string_view TargetPath(const THttpUrl& url) {
  std::string_view target = url.target;
  return target.substr(0, target.find('?'));
}

}  // namespace corva::http
