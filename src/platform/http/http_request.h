#pragma once

// The bytes of the requests the client sends: a GET with a fixed set of header lines in a
// fixed order, and, through a proxy, the CONNECT that opens a tunnel.

#include <string>
#include <string_view>

#include "platform/http/http_url.h"

namespace corva::http {

inline constexpr char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// Request line, Content-Type, Host, Accept, User-Agent and, when `cookies` is not empty,
// Cookie, then the empty line.
std::string BuildGetRequest(const THttpUrl& url, std::string_view cookies);

// The same GET as sent to a proxy: the request line names the absolute URL.
std::string BuildProxiedGetRequest(const THttpUrl& url, std::string_view cookies);

// Asks a proxy for a tunnel to the URL's host and port: request line, Host, User-Agent.
std::string BuildConnectRequest(const THttpUrl& url);

}  // namespace corva::http
