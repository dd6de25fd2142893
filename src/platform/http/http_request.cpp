#include "platform/http/http_request.h"

namespace corva::http {
namespace {

// Room for the fixed lines of a request beside the variable parts a caller names.
constexpr std::size_t kFixedLinesRoom = 512;

void AddProxyAuthorization(std::string& request, std::string_view proxyAuthorization) {
  if (!proxyAuthorization.empty()) request.append("Proxy-Authorization: ").append(proxyAuthorization).append("\r\n");
}

std::string BuildGet(std::string_view requestTarget, const THttpUrl& url, std::string_view cookies,
                     const TRequestOptions& options, std::string_view proxyAuthorization) {
  const std::optional<TRangeRequest>& range = options.range;
  std::string request;
  request.reserve(kFixedLinesRoom + requestTarget.size() + url.host.size() + cookies.size() +
                  (range ? range->ifRange.size() : 0) + proxyAuthorization.size());
  request.append("GET ").append(requestTarget).append(" HTTP/1.1\r\n");
  request += "Content-Type: text/html\r\n";
  request += "Host: " + HostHeaderValue(url) + "\r\n";
  request += "Accept: text/html, */*\r\n";
  request += std::string("User-Agent: ") + kUserAgent + "\r\n";
  if (!cookies.empty()) request += "Cookie: " + std::string(cookies) + "\r\n";
  if (options.bypassCaches) request += "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  if (range) {
    request += "Range: bytes=" + std::to_string(range->from) + "-\r\n";
    if (!range->ifRange.empty()) request += "If-Range: " + range->ifRange + "\r\n";
    request += "Accept-Encoding: identity\r\n";
  }
  AddProxyAuthorization(request, proxyAuthorization);
  request += "\r\n";
  return request;
}

}  // namespace

std::string BuildGetRequest(const THttpUrl& url, std::string_view cookies, const TRequestOptions& options) {
  return BuildGet(url.target, url, cookies, options, {});
}

std::string BuildProxiedGetRequest(const THttpUrl& url, std::string_view cookies, const TRequestOptions& options,
                                   std::string_view proxyAuthorization) {
  return BuildGet(url.scheme + "://" + HostHeaderValue(url) + url.target, url, cookies, options, proxyAuthorization);
}

std::string BuildConnectRequest(const THttpUrl& url, std::string_view proxyAuthorization) {
  std::string authority = url.host.find(':') == std::string::npos ? url.host : "[" + url.host + "]";
  authority += ":" + std::to_string(url.port);
  std::string request;
  request.reserve(kFixedLinesRoom + 2 * authority.size() + proxyAuthorization.size());
  request.append("CONNECT ").append(authority).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(authority).append("\r\n");
  request.append("User-Agent: ").append(kUserAgent).append("\r\n");
  AddProxyAuthorization(request, proxyAuthorization);
  request += "\r\n";
  return request;
}

}  // namespace corva::http
