// Reading the system's proxy answers into routes: the manual settings as Windows keeps
// them, a resolver's list of proxies, the bypass list.

#include "platform/http/http_proxy.h"

#include <gtest/gtest.h>

#include "support/transfer_failure.h"

namespace corva::http {
namespace {

const TProxyRoute kDirect = std::nullopt;

THttpUrl Url(const std::string& text) {
  std::optional<THttpUrl> url = ParseUrl(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(THttpUrl{});
}

// A row expects routes, or (`unreadable`) a kProxy failure.
struct TManualCase {
  const char* name;
  std::string servers;
  std::string bypass;
  std::string url;
  TProxyRoutes routes;
  bool unreadable = false;
};

TEST(HttpProxyTest, ReadsTheManualSettings) {
  const TProxyRoutes proxy = {TProxyAddress{"proxy", 3128}};
  const std::vector<TManualCase> cases = {
      {"every scheme", "proxy:3128", "", "http://h/p", proxy},
      {"every scheme, https", "proxy:3128", "", "https://h/p", proxy},
      {"default port", "proxy", "", "http://h/p", {TProxyAddress{"proxy", 80}}},
      {"written as a URL", "http://Proxy:3128/", "", "http://h/p", proxy},
      {"per scheme, http", "http=proxy:3128;https=secure:8443", "", "http://h/p", proxy},
      {"per scheme, https", "http=proxy:3128;https=secure:8443", "", "https://h/p", {TProxyAddress{"secure", 8443}}},
      {"per scheme, separated by spaces", " ftp=f:21  http=proxy:3128 ", "", "http://h/p", proxy},
      {"spaces around the equals sign", "http = proxy:3128", "", "http://h/p", proxy},
      {"scheme in capitals", "HTTP=proxy:3128", "", "http://h/p", proxy},
      {"scheme not listed", "http=proxy:3128;ftp=f:21", "", "https://h/p", {kDirect}},
      {"own entry before the general one", "other:1;https=proxy:3128", "", "https://h/p", proxy},
      {"general entry for the rest", "other:1;https=proxy:3128", "", "http://h/p", {TProxyAddress{"other", 1}}},
      {"IPv6 proxy", "[::1]:3128", "", "http://h/p", {TProxyAddress{"::1", 3128}}},
      {"empty server list", "", "", "http://h/p", {kDirect}},
      {"bypassed host", "proxy:3128", "h;other", "http://h/p", {kDirect}},
      {"host not on the bypass list", "proxy:3128", "other;*.corp", "http://h.example/p", proxy},
      {"socks for every other scheme", "socks=s:1080", "", "http://h/p", {}, true},
      {"socks with no address names none", "socks=", "", "http://h/p", {kDirect}},
      {"no proxy for the scheme not needed", "http=;https=proxy:3128", "", "https://h/p", proxy},
      {"no proxy for the scheme asked", "http=;https=proxy:3128", "", "http://h/p", {kDirect}},
      {"an unreadable entry for a scheme not needed", "ftp=f:99999;https=proxy:3128", "", "https://h/p", proxy},
      {"proxy spoken to over TLS", "https=https://p:3128", "", "https://h/p", {}, true},
      {"port 0", "proxy:0", "", "http://h/p", {}, true},
      {"port past 65535", "proxy:70000", "", "http://h/p", {}, true},
      {"a path after the port", "proxy:3128/x", "", "http://h/p", {}, true},
      {"no scheme before the equals sign", "=proxy:3128", "", "http://h/p", {}, true},
  };
  for (const TManualCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unreadable) {
      EXPECT_EQ(test::FailureOf([&] { ManualProxyRoutes(c.servers, c.bypass, Url(c.url)); }), TFailureKind::kProxy);
    } else {
      EXPECT_EQ(ManualProxyRoutes(c.servers, c.bypass, Url(c.url)), c.routes);
    }
  }
}

struct TListCase {
  const char* name;
  std::string list;
  TProxyRoutes routes;
  bool unreadable = false;
};

TEST(HttpProxyTest, ReadsAResolversListInOrder) {
  const std::vector<TListCase> cases = {
      {"one proxy", "a:8080", {TProxyAddress{"a", 8080}}},
      {"two, in order", "a:8080;b:3128", {TProxyAddress{"a", 8080}, TProxyAddress{"b", 3128}}},
      {"separated by spaces", "a:8080 b:3128", {TProxyAddress{"a", 8080}, TProxyAddress{"b", 3128}}},
      {"then direct", "a:8080; DIRECT", {TProxyAddress{"a", 8080}, kDirect}},
      {"empty", "", {}, true},
      {"malformed entry", "a:8080;b:99999", {}, true},
  };
  for (const TListCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unreadable) {
      EXPECT_EQ(test::FailureOf([&] { ProxyListRoutes(c.list); }), TFailureKind::kProxy);
    } else {
      EXPECT_EQ(ProxyListRoutes(c.list), c.routes);
    }
  }
}

struct TBypassCase {
  const char* name;
  std::string bypass;
  std::string url;
  bool bypassed;
};

TEST(HttpProxyTest, MatchesTheBypassList) {
  const std::vector<TBypassCase> cases = {
      {"empty list", "", "http://h/", false},
      {"exact name", "pkg.corp", "http://pkg.corp/", true},
      {"case ignored", "PKG.Corp", "http://pkg.corp/", true},
      {"other name", "pkg.corp", "http://pkg.corp.evil/", false},
      {"suffix wildcard", "*.corp", "http://a.b.corp/", true},
      {"suffix wildcard, the bare domain", "*.corp", "http://corp/", false},
      {"prefix wildcard on addresses", "10.*", "http://10.1.2.3/", true},
      {"middle wildcard", "pkg*.corp", "http://pkg-2.corp/", true},
      {"only a star", "*", "http://anything.example/", true},
      {"later entry", "a;b; c ;pkg.corp", "http://pkg.corp/", true},
      {"with the URL's port", "pkg.corp:8080", "http://pkg.corp:8080/", true},
      {"with another port", "pkg.corp:8080", "http://pkg.corp/", false},
      {"with the default port", "pkg.corp:443", "https://pkg.corp/", true},
      {"with the URL's scheme", "https://pkg.corp", "https://pkg.corp/", true},
      {"with another scheme", "https://pkg.corp", "http://pkg.corp/", false},
      {"scheme, wildcard and port", "http://*.corp:80", "http://a.corp/", true},
      {"IPv6 in brackets", "[::1]", "http://[::1]:8080/", true},
      {"IPv6 in brackets with a port", "[::1]:8080", "http://[::1]:8080/", true},
      {"IPv6 written bare", "::1", "http://[::1]/", true},
      {"unreadable port", "pkg.corp:x", "http://pkg.corp/", false},
      {"<local>, a name without a dot", "<local>", "http://intranet/", true},
      {"<local>, a dotted name", "<local>", "http://pkg.corp/", false},
      {"<local>, an address", "<local>", "http://127.0.0.1/", false},
      {"<local>, an IPv6 address", "<local>", "http://[::1]/", false},
      {"<local> with others", "*.corp;<local>", "http://localhost/", true},
      {"stars on both sides", "*corp*", "http://a.corp.example/", true},
      {"a star takes less, then more", "a*b*c", "http://axbxbyc/", true},
      {"a star cannot take the end", "a*b*c", "http://axbxby/", false},
      {"stars at the end take nothing", "pkg.corp**", "http://pkg.corp/", true},
      // Each star once tried every split of the rest: this row never ended.
      {"many stars, a long name that does not match", std::string(40, '*') + ".c",
       "http://" + std::string(60, 'e') + ".example.com/", false},
  };
  for (const TBypassCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BypassesProxy(c.bypass, Url(c.url)), c.bypassed);
  }
}

// A row expects the address, or (nullopt) a kProxy failure.
struct TAddressCase {
  const char* name;
  std::string text;
  std::uint16_t defaultPort;
  std::optional<TProxyAddress> address;
};

TEST(HttpProxyTest, ReadsOneProxyAddress) {
  const std::vector<TAddressCase> cases = {
      {"host and port", "proxy:3128", 80, TProxyAddress{"proxy", 3128}},
      {"no port: the default", "proxy", 1080, TProxyAddress{"proxy", 1080}},
      {"port 80 named, another default", "proxy:80", 1080, TProxyAddress{"proxy", 80}},
      {"as a URL with a slash", "http://proxy:3128/", 80, TProxyAddress{"proxy", 3128}},
      {"as a URL without a port", "http://proxy/", 1080, TProxyAddress{"proxy", 1080}},
      {"IPv6 without a port", "[::1]", 1080, TProxyAddress{"::1", 1080}},
      {"IPv6 with a port", "[::1]:3128", 1080, TProxyAddress{"::1", 3128}},
      {"TLS to the proxy", "https://proxy:3128", 80, std::nullopt},
      {"SOCKS", "socks5://proxy:1080", 80, std::nullopt},
      {"a path", "proxy:3128/x", 80, std::nullopt},
      {"port 0", "proxy:0", 80, std::nullopt},
      {"no host", "http://:3128", 80, std::nullopt},
  };
  for (const TAddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.address) {
      EXPECT_EQ(ParseProxyAddress(c.text, c.defaultPort), *c.address);
    } else {
      EXPECT_EQ(test::FailureOf([&] { ParseProxyAddress(c.text, c.defaultPort); }), TFailureKind::kProxy);
    }
  }
}

TEST(HttpProxyTest, AsksOncePerSchemeHostAndPort) {
  std::vector<std::string> asked;
  TProxyResolver resolver = AskedOncePerHost([&](const THttpUrl& url) {
    asked.push_back(url.scheme + "://" + url.host + url.target);
    if (url.host == "broken") throw TFailure(TFailureKind::kProxy, "unreadable");
    return TProxyRoutes{TProxyAddress{"proxy-for-" + url.host, 3128}};
  });
  for (const char* url : {"https://a/release", "https://a/package.zip", "http://a/x", "https://a:8443/y", "https://b/z",
                          "https://a/again"}) {
    EXPECT_EQ(resolver(Url(url)), (TProxyRoutes{TProxyAddress{"proxy-for-" + Url(url).host, 3128}}));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"https://a/release", "http://a/x", "https://a/y", "https://b/z"}));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(test::FailureOf([&] { resolver(Url("https://broken/")); }), TFailureKind::kProxy);
  EXPECT_EQ(asked.size(), 6u);  // a failure is asked again
}

}  // namespace
}  // namespace corva::http
