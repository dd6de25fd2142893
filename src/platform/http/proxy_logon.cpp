/*
 * Turns a proxy scheme into its HTTP name and a proxy address into its credential store key.
 */
#include "platform/http/proxy_logon.h"

namespace corva::http {

std::string_view SchemeName(TAuthScheme scheme) {
  switch (scheme) {
    case TAuthScheme::kNegotiate:
      return "Negotiate";
    case TAuthScheme::kNtlm:
      return "NTLM";
    case TAuthScheme::kBasic:
      return "Basic";
  }
  return "";
}

std::string ProxyCredentialTarget(const TProxyAddress& proxy) {
  const bool ipv6 = proxy.host.find(':') != std::string::npos;
  // Stored credentials are kept under this exact text, so a changed format no longer finds them.
  return "CorvaTrevalion/proxy/" + (ipv6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

}  // namespace corva::http
