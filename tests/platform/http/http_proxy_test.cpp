// Which proxy a URL goes through, from the settings as Windows keeps them.

#include "platform/http/http_proxy.h"

#include <gtest/gtest.h>

namespace corva::http {
namespace {

struct TProxyCase {
  const char* name;
  TProxySettings settings;
  std::string url;
  std::optional<TProxyAddress> proxy;
};

TEST(HttpProxyTest, ChoosesTheProxyForTheUrl) {
  const TProxyAddress proxy{"proxy", 3128};
  const std::vector<TProxyCase> cases = {
      {"none configured", {}, "http://h/p", std::nullopt},
      {"disabled", {false, "proxy:3128", ""}, "http://h/p", std::nullopt},
      {"every scheme", {true, "proxy:3128", ""}, "http://h/p", proxy},
      {"every scheme, https", {true, "proxy:3128", ""}, "https://h/p", proxy},
      {"default port", {true, "proxy", ""}, "http://h/p", TProxyAddress{"proxy", 80}},
      {"written as a URL", {true, "http://Proxy:3128/", ""}, "http://h/p", proxy},
      {"per scheme, http", {true, "http=proxy:3128;https=secure:8443", ""}, "http://h/p", proxy},
      {"per scheme, https",
       {true, "http=proxy:3128;https=secure:8443", ""},
       "https://h/p",
       TProxyAddress{"secure", 8443}},
      {"per scheme, separated by spaces", {true, " ftp=f:21  http=proxy:3128 ", ""}, "http://h/p", proxy},
      {"scheme not listed", {true, "http=proxy:3128;ftp=f:21", ""}, "https://h/p", std::nullopt},
      {"socks only", {true, "socks=s:1080", ""}, "http://h/p", std::nullopt},
      {"own entry before the general one", {true, "other:1;https=proxy:3128", ""}, "https://h/p", proxy},
      {"general entry for the rest", {true, "other:1;https=proxy:3128", ""}, "http://h/p", TProxyAddress{"other", 1}},
      {"IPv6 proxy", {true, "[::1]:3128", ""}, "http://h/p", TProxyAddress{"::1", 3128}},
      {"empty server list", {true, "", ""}, "http://h/p", std::nullopt},
      {"malformed server", {true, "proxy:99999", ""}, "http://h/p", std::nullopt},
      {"bypassed host", {true, "proxy:3128", "h;other"}, "http://h/p", std::nullopt},
      {"host not on the bypass list", {true, "proxy:3128", "other;*.corp"}, "http://h.example/p", proxy},
      {"bypassed by wildcard", {true, "proxy:3128", "*.corp"}, "https://pkg.corp/p", std::nullopt},
      {"bypassed as local", {true, "proxy:3128", "<local>"}, "http://intranet/p", std::nullopt},
  };
  for (const TProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<THttpUrl> url = ParseUrl(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(ProxyFor(c.settings, *url), c.proxy);
  }
}

struct TBypassCase {
  const char* name;
  std::string bypass;
  std::string host;
  bool bypassed;
};

TEST(HttpProxyTest, MatchesTheBypassList) {
  const std::vector<TBypassCase> cases = {
      {"empty list", "", "h", false},
      {"exact name", "pkg.corp", "pkg.corp", true},
      {"case ignored", "PKG.Corp", "pkg.corp", true},
      {"other name", "pkg.corp", "pkg.corp.evil", false},
      {"suffix wildcard", "*.corp", "a.b.corp", true},
      {"suffix wildcard, the bare domain", "*.corp", "corp", false},
      {"prefix wildcard on addresses", "10.*", "10.1.2.3", true},
      {"middle wildcard", "pkg*.corp", "pkg-2.corp", true},
      {"only a star", "*", "anything.example", true},
      {"later entry", "a;b; c ;pkg.corp", "pkg.corp", true},
      {"<local>, a name without a dot", "<local>", "intranet", true},
      {"<local>, a dotted name", "<local>", "pkg.corp", false},
      {"<local>, an address", "<local>", "127.0.0.1", false},
      {"<local>, an IPv6 address", "<local>", "::1", false},
      {"<local> with others", "*.corp;<local>", "localhost", true},
  };
  for (const TBypassCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BypassesProxy(c.bypass, c.host), c.bypassed);
  }
}

}  // namespace
}  // namespace corva::http
