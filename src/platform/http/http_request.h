#pragma once

// The bytes of the requests the client sends: a GET with a fixed set of header lines in a
// fixed order, and, through a proxy, the CONNECT that opens a tunnel.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_url.h"

namespace corva::http {

inline constexpr char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// The rest of a body from byte `from` on, only if it is still the version `ifRange` names
// (no If-Range when empty).
struct TRangeRequest {
  std::int64_t from = 0;
  std::string ifRange;
};

// What one GET asks beyond the URL; it travels with that call, redirects included.
struct TRequestOptions {
  std::optional<TRangeRequest> range;
  // Asks caches on the way not to answer from what they stored (Cache-Control and, for
  // HTTP/1.0 caches, Pragma).
  bool bypassCaches = false;
  // The whole GET (connecting, TLS, the proxy's logon, heads and bodies, redirects) ends
  // this long after it began, or fails (kStall); the time the logon spends asking the user
  // is not counted. nullopt: only the stall and head limits bound it.
  std::optional<std::chrono::milliseconds> timeLimit = std::nullopt;
};

// Request line, Content-Type, Host, Accept, User-Agent and, when `cookies` is not empty,
// Cookie; with `bypassCaches`, then "Cache-Control: no-cache" and "Pragma: no-cache"; with a
// `range`, then Range, If-Range and "Accept-Encoding: identity" (a coded body's bytes would
// not continue the kept ones); then the empty line.
std::string BuildGetRequest(const THttpUrl& url, std::string_view cookies, const TRequestOptions& options = {});

// The same GET as sent to a proxy: the request line names the absolute URL, and a
// `proxyAuthorization` that is not empty follows the headers as Proxy-Authorization.
// Requests that carry a credential are built in one allocation, so no copy of it is left in
// a freed buffer; the caller wipes the request it sent.
std::string BuildProxiedGetRequest(const THttpUrl& url, std::string_view cookies, const TRequestOptions& options = {},
                                   std::string_view proxyAuthorization = {});

// Asks a proxy for a tunnel to the URL's host and port: request line, Host, User-Agent and
// Proxy-Authorization when `proxyAuthorization` is not empty.
std::string BuildConnectRequest(const THttpUrl& url, std::string_view proxyAuthorization = {});

}  // namespace corva::http
