// The host build's resolver: the environment variables as curl reads them.

#include "platform/posix/system_proxy_posix.h"

#include <gtest/gtest.h>

#include <map>

#include "support/transfer_failure.h"

namespace corva::http {
namespace {

using TEnvironment = std::map<std::string, std::string>;

// A row expects routes, or (`unreadable`) a kProxy failure.
struct TEnvironmentCase {
  const char* name;
  // The whole environment of the row: a name missing here is unset, while a name mapped to "" is
  // set but empty, which must come out the same as unset.
  TEnvironment environment;
  std::string url;
  // Left empty in the unreadable rows, where it is not compared.
  TProxyRoutes routes;
  bool unreadable = false;
};

TEST(SystemProxyPosixTest, ReadsTheEnvironmentAsCurlDoes) {
  // One route without a proxy address means a direct connection; it is still a list of one, not an
  // empty list.
  const TProxyRoutes direct = {std::nullopt};
  const TProxyRoutes proxy = {TProxyAddress{"p", 3128}};
  const std::vector<TEnvironmentCase> cases = {
      {"nothing set", {}, "http://h/", direct},
      {"http_proxy", {{"http_proxy", "http://p:3128"}}, "http://h/", proxy},
      {"without a scheme", {{"http_proxy", "p:3128"}}, "http://h/", proxy},
      {"without a port: curl's 1080", {{"http_proxy", "p"}}, "http://h/", {TProxyAddress{"p", 1080}}},
      {"trailing slash", {{"http_proxy", "http://p:3128/"}}, "http://h/", proxy},
      {"HTTP_PROXY in capitals is not read", {{"HTTP_PROXY", "p:3128"}}, "http://h/", direct},
      {"http_proxy does not serve https", {{"http_proxy", "p:3128"}}, "https://h/", direct},
      {"https_proxy", {{"https_proxy", "p:3128"}}, "https://h/", proxy},
      {"HTTPS_PROXY in capitals", {{"HTTPS_PROXY", "p:3128"}}, "https://h/", proxy},
      {"lower case first", {{"https_proxy", "p:3128"}, {"HTTPS_PROXY", "q:1"}}, "https://h/", proxy},
      {"all_proxy for the rest", {{"all_proxy", "p:3128"}}, "http://h/", proxy},
      {"ALL_PROXY in capitals", {{"ALL_PROXY", "p:3128"}}, "https://h/", proxy},
      {"the scheme's own first", {{"http_proxy", "p:3128"}, {"all_proxy", "q:1"}}, "http://h/", proxy},
      {"empty value is unset", {{"http_proxy", ""}}, "http://h/", direct},
      {"IPv6 proxy", {{"http_proxy", "http://[::1]:3128"}}, "http://h/", {TProxyAddress{"::1", 3128}}},
      {"no_proxy: the host", {{"http_proxy", "p:3128"}, {"no_proxy", "h"}}, "http://h/", direct},
      {"no_proxy: another host", {{"http_proxy", "p:3128"}, {"no_proxy", "g"}}, "http://h/", proxy},
      {"no_proxy: a subdomain", {{"http_proxy", "p:3128"}, {"no_proxy", "corp"}}, "http://a.corp/", direct},
      {"no_proxy: not a suffix of a name", {{"http_proxy", "p:3128"}, {"no_proxy", "corp"}}, "http://xcorp/", proxy},
      {"no_proxy: leading dot, subdomain", {{"http_proxy", "p:3128"}, {"no_proxy", ".corp"}}, "http://a.corp/",
       direct},
      {"no_proxy: leading dot, the domain", {{"http_proxy", "p:3128"}, {"no_proxy", ".corp"}}, "http://corp/", direct},
      {"no_proxy: case ignored", {{"http_proxy", "p:3128"}, {"no_proxy", "H.Example"}}, "http://h.example/", direct},
      {"no_proxy: a list", {{"http_proxy", "p:3128"}, {"no_proxy", "a, b ,h"}}, "http://h/", direct},
      {"no_proxy: * alone", {{"http_proxy", "p:3128"}, {"no_proxy", "*"}}, "http://h/", direct},
      {"no_proxy: * in a list is a name", {{"http_proxy", "p:3128"}, {"no_proxy", "a,*"}}, "http://h/", proxy},
      {"no_proxy: a port is not read", {{"http_proxy", "p:3128"}, {"no_proxy", "h:8080"}}, "http://h:8080/", proxy},
      {"no_proxy: an address", {{"http_proxy", "p:3128"}, {"no_proxy", "127.0.0.1"}}, "http://127.0.0.1/", direct},
      {"no_proxy: an address is no suffix", {{"http_proxy", "p:3128"}, {"no_proxy", "0.0.1"}}, "http://127.0.0.1/",
       proxy},
      {"NO_PROXY in capitals", {{"http_proxy", "p:3128"}, {"NO_PROXY", "h"}}, "http://h/", direct},
      {"socks proxy", {{"http_proxy", "socks5://p:1080"}}, "http://h/", {}, true},
      {"https proxy", {{"https_proxy", "https://p:3128"}}, "https://h/", {}, true},
      {"port 0", {{"http_proxy", "p:0"}}, "http://h/", {}, true},
      {"port past 65535", {{"http_proxy", "p:70000"}}, "http://h/", {}, true},
      {"a path", {{"http_proxy", "p:3128/x"}}, "http://h/", {}, true},
  };
  for (const TEnvironmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the place of getenv, so the process's own environment neither matters nor changes. Map
    // keys compare with case, which keeps http_proxy and HTTP_PROXY apart on every host. The
    // returned pointer belongs to the row's map and stays valid through the call.
    auto lookup = [&](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    std::optional<THttpUrl> url = ParseUrl(c.url);
    // An assertion, not an expectation, since url is dereferenced below; a row with a bad URL ends
    // the whole test.
    ASSERT_TRUE(url);
    if (c.unreadable) {
      // The routes are dropped here: only the kind of failure counts.
      EXPECT_EQ(test::FailureOf([&] { EnvironmentProxyRoutes(lookup, *url); }), TFailureKind::kProxy);
    } else {
      EXPECT_EQ(EnvironmentProxyRoutes(lookup, *url), c.routes);
    }
  }
}

}  // namespace
}  // namespace corva::http
