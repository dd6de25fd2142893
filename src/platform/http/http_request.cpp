#include "platform/http/http_request.h"

namespace corva::http {

std::string BuildGetRequest(const THttpUrl& url, std::string_view cookies) {
  std::string request = "GET " + url.target + " HTTP/1.1\r\n";
  request += "Content-Type: text/html\r\n";
  request += "Host: " + HostHeaderValue(url) + "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += std::string("User-Agent: ") + kUserAgent + "\r\n";
  if (!cookies.empty()) request += "Cookie: " + std::string(cookies) + "\r\n";
  request += "\r\n";
  return request;
}

}  // namespace corva::http
