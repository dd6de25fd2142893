#pragma once

// The bytes of the one request the client sends: a GET with a fixed set of header lines in
// a fixed order, and nothing else.

#include <string>
#include <string_view>

#include "platform/http/http_url.h"

namespace corva::http {

inline constexpr char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// Request line, Content-Type, Host, Accept, User-Agent and, when `cookies` is not empty,
// Cookie, then the empty line.
std::string BuildGetRequest(const THttpUrl& url, std::string_view cookies);

}  // namespace corva::http
