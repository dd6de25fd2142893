#pragma once

// URLs as the HTTP client uses them: parsing of absolute URLs and resolution of a
// redirect's Location against the URL that answered. Plain functions over text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corva::http {

struct THttpUrl {
  std::string scheme;       // lower case, e.g. "http"
  std::string host;         // without the brackets of an IPv6 literal
  std::uint16_t port = 80;  // the scheme's default when the URL names none
  std::string target;       // path and query, starting with "/", fragment dropped

  bool operator==(const THttpUrl&) const = default;
};

// Parses "scheme://[user@]host[:port][/path][?query][#fragment]". User information is
// dropped (the client sends no credentials). Bytes that may not stand in a request line
// (controls, space, non-ASCII, ...) are percent-encoded in the target. nullopt when the
// text is not such a URL.
std::optional<THttpUrl> ParseUrl(std::string_view text);

// The length of a leading "scheme:" (RFC 3986: a letter, then letters, digits, + - .),
// without the colon; 0 when the text starts with none.
std::size_t SchemeLength(std::string_view text);

// A port as a URL or a proxy setting writes it: 1 to 65535 in at most five ASCII digits.
std::optional<std::uint16_t> ParsePort(std::string_view digits);

// The URL a Location value points to, seen from `base`: absolute, scheme-relative
// ("//host/..."), absolute-path or relative references. nullopt when it is unusable.
std::optional<THttpUrl> ResolveLocation(const THttpUrl& base, std::string_view location);

// The Host header value: the host, with ":port" when the port is not the scheme's default
// (80 for http, 443 for https).
std::string HostHeaderValue(const THttpUrl& url);

// The path of the target without its query, for cookie matching.
std::string_view TargetPath(const THttpUrl& url);

}  // namespace corva::http
