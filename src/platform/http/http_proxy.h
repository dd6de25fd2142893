#pragma once

// The proxy a request goes through, from the settings Windows' own internet stack keeps
// per user ("Internet Settings": ProxyEnable, ProxyServer, ProxyOverride). Plain
// functions over text. Automatic configuration scripts and proxy credentials are not
// supported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_url.h"

namespace corva::http {

struct TProxySettings {
  bool enabled = false;
  // "host:port" for every scheme, or per scheme "http=host:port;https=host:port".
  std::string servers;
  // Hosts reached directly, ";"-separated, "*" as a wildcard, "<local>" for names without
  // a dot.
  std::string bypass;
};

struct TProxyAddress {
  std::string host;
  std::uint16_t port = 80;

  bool operator==(const TProxyAddress&) const = default;
};

// The proxy for `url`, or nullopt when it is reached directly: no proxy enabled, none
// named for its scheme, or its host on the bypass list.
std::optional<TProxyAddress> ProxyFor(const TProxySettings& settings, const THttpUrl& url);

// True when `host` matches an entry of the bypass list.
bool BypassesProxy(std::string_view bypass, std::string_view host);

// The per-user proxy settings of the system; none where the system keeps none.
TProxySettings SystemProxySettings();

}  // namespace corva::http
