// Arbitrary answers of the system's proxy resolver: a PAC script's or WPAD's proxy list, and
// the manual settings (server list, bypass list) with a URL to route, in that order in the
// input, each as FuzzedDataProvider's string (a backslash followed by another byte ends
// one). Every way out is routes or a kProxy failure; nothing may crash, hang or read out of
// bounds; a route names a host and a port that is not 0.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/failure.h"
#include "platform/http/http_proxy.h"

namespace {

using namespace corva;
using namespace corva::http;

void CheckRoutes(const TProxyRoutes& routes) {
  if (routes.empty()) std::abort();
  for (const TProxyRoute& route : routes) {
    if (route && (route->host.empty() || route->port == 0)) std::abort();
  }
}

template <class Read>
void Route(Read read) {
  try {
    CheckRoutes(read());
  } catch (const TFailure& failure) {
    if (failure.Kind() != TFailureKind::kProxy) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string list = input.ConsumeRandomLengthString();
  const std::string servers = input.ConsumeRandomLengthString();
  const std::string bypass = input.ConsumeRandomLengthString();
  const std::string urlText = input.ConsumeRandomLengthString();
  Route([&] { return ProxyListRoutes(list); });
  for (const std::string& text :
       {urlText, std::string("http://h.example.com:8080/p.zip"), std::string("https://[::1]/release")}) {
    const std::optional<THttpUrl> url = ParseUrl(text);
    if (!url) continue;
    Route([&] { return ManualProxyRoutes(servers, bypass, *url); });
    BypassesProxy(list, *url);
  }
  return 0;
}
