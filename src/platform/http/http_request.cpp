#include "platform/http/http_request.h"

namespace corva::http {
namespace {

std::string BuildGet(std::string_view requestTarget, const THttpUrl& url, std::string_view cookies,
                     const std::optional<TRangeRequest>& range) {
  std::string request = "GET " + std::string(requestTarget) + " HTTP/1.1\r\n";
  request += "Content-Type: text/html\r\n";
  request += "Host: " + HostHeaderValue(url) + "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += std::string("User-Agent: ") + kUserAgent + "\r\n";
  if (!cookies.empty()) request += "Cookie: " + std::string(cookies) + "\r\n";
  if (range) {
    request += "Range: bytes=" + std::to_string(range->from) + "-\r\n";
    if (!range->ifRange.empty()) request += "If-Range: " + range->ifRange + "\r\n";
    request += "Accept-Encoding: identity\r\n";
  }
  request += "\r\n";
  return request;
}

}  // namespace

std::string BuildGetRequest(const THttpUrl& url, std::string_view cookies, const std::optional<TRangeRequest>& range) {
  return BuildGet(url.target, url, cookies, range);
}

std::string BuildProxiedGetRequest(const THttpUrl& url, std::string_view cookies,
                                   const std::optional<TRangeRequest>& range) {
  return BuildGet(url.scheme + "://" + HostHeaderValue(url) + url.target, url, cookies, range);
}

std::string BuildConnectRequest(const THttpUrl& url) {
  std::string authority = url.host.find(':') == std::string::npos ? url.host : "[" + url.host + "]";
  authority += ":" + std::to_string(url.port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\n";
  request += "Host: " + authority + "\r\n";
  request += std::string("User-Agent: ") + kUserAgent + "\r\n";
  request += "\r\n";
  return request;
}

}  // namespace corva::http
