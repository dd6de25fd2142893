#pragma once

// Which proxy, if any, a request goes through. The system decides (WinHTTP on Windows:
// the user's or the machine's settings, a PAC script, WPAD; the host build's environment
// variables); what it answers is read here into routes the client tries in order. Plain
// functions over text.
//
// Errors: text that cannot be read as a proxy throws TFailure (kProxy), a network
// failure, so a download fails the usual way instead of going direct behind the user's back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_url.h"
#include "platform/http/socket.h"

namespace corva::http {

struct TProxyAddress {
  std::string host;
  std::uint16_t port = 80;

  bool operator==(const TProxyAddress&) const = default;
};

// One way to reach a URL: through a proxy, or directly (nullopt).
using TProxyRoute = std::optional<TProxyAddress>;
// The ways to try, in order: one that cannot be connected to gives way to the next.
using TProxyRoutes = std::vector<TProxyRoute>;

// Answers the routes for one URL; asked for every request, so a redirect to another host
// gets its own answer.
using TProxyResolver = std::function<TProxyRoutes(const THttpUrl& url)>;

// `resolver` asked once per scheme, host and port, its answer kept for the resolver's
// life (a run): a PAC script or WPAD may take seconds, and the release file, the package
// and their redirects mostly share a host. A failure is not kept.
TProxyResolver AskedOncePerHost(TProxyResolver resolver);

// A proxy written "host[:port]", or "http://host[:port][/]": a proxy is spoken to in plain
// HTTP, on `defaultPort` unless the text names another. Throws a kProxy TFailure for anything else.
TProxyAddress ParseProxyAddress(std::string_view text, std::uint16_t defaultPort = 80);

// The routes of the manual settings as Windows keeps them: `servers` is "host:port" for
// every scheme or entries "scheme=host:port" separated by ";" or white space, `bypass` the
// list of hosts reached directly. The URL's scheme takes its own entry, else the one
// without a scheme; a URL with neither goes direct, unless a "socks=" entry would carry
// it (SOCKS is not spoken: kProxy). An entry with no address ("http=") names no proxy for
// its scheme, and only the entry the URL takes must be readable.
TProxyRoutes ManualProxyRoutes(std::string_view servers, std::string_view bypass, const THttpUrl& url);

// The routes of a resolver's answer listing proxies in order ("a:8080;b:3128"), as WinHTTP
// returns a PAC script's "PROXY a:8080; PROXY b:3128"; an entry "DIRECT" goes direct.
TProxyRoutes ProxyListRoutes(std::string_view list);

// True when `url` matches an entry of the bypass list: ";"-separated
// "[scheme://]host[:port]" with "*" wildcards in the host ("*.corp", "10.*", "[::1]"), or
// "<local>" for host names without a dot.
bool BypassesProxy(std::string_view bypass, const THttpUrl& url);

// The system's resolver: WinHTTP on Windows, the http_proxy / https_proxy / no_proxy
// environment variables in the host build.
TProxyRoutes SystemProxyRoutes(const THttpUrl& url);

}  // namespace corva::http
