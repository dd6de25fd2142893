#pragma once

// The host build's proxy resolver (tests, benchmarks; never shipped): the environment
// variables curl reads. A URL's scheme names its variable, `http_proxy` (lower case only),
// `https_proxy` or `HTTPS_PROXY`, else `all_proxy` or `ALL_PROXY`; the value is
// "[http://]host[:port][/]", port 1080 unless named. `no_proxy` (or `NO_PROXY`) lists,
// separated by commas or blanks, hosts reached directly: "*" alone for every host, a name
// for itself and its subdomains (a leading dot changes nothing), an address for itself.
// Ports are not read there: "h:8080" matches no host.

#include <functional>

#include "platform/http/http_proxy.h"

namespace corva::http {

// Reads a variable; null when it is not set.
using TEnvironmentLookup = std::function<const char*(const char* name)>;

// Throws TFailure (kProxy) for a variable that cannot be read as an HTTP proxy.
TProxyRoutes EnvironmentProxyRoutes(const TEnvironmentLookup& lookup, const THttpUrl& url);

}  // namespace corva::http
