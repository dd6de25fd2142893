// The client through a proxy, played by a scripted loopback server: the absolute URL for
// plain HTTP, a CONNECT tunnel for HTTPS, the resolver asked for every request, routes
// tried in order, and settings that cannot be read failing the GET.

#include <gtest/gtest.h>

#include "platform/http/http_client.h"
#include "support/scripted_server.h"
#include "support/string_sink.h"
#include "support/transfer_failure.h"

namespace corva::http {
namespace {

using namespace std::chrono_literals;
using test::ResponseWithBody;
using test::SendBytes;
using test::TScriptedServer;

const std::string kAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

TProxyAddress AddressOf(const TScriptedServer& proxy) { return {"127.0.0.1", proxy.Port()}; }

TProxyResolver ProxyAt(const TScriptedServer& proxy) {
  return [address = AddressOf(proxy)](const THttpUrl&) { return TProxyRoutes{address}; };
}

TEST(HttpClientProxyTest, SendsPlainHttpToTheProxyWithTheAbsoluteUrl) {
  TScriptedServer proxy({SendBytes(ResponseWithBody(302, "", {"Location: /b.zip"})),
                         SendBytes(ResponseWithBody(200, "package", {"Set-Cookie: s=1"}))});
  THttpClient client;
  client.ResolveProxy = ProxyAt(proxy);
  test::StringBodySink sink;
  client.Get("http://pkg.example:8080/a.zip", sink);
  EXPECT_EQ(sink.text, "package");
  ASSERT_EQ(proxy.Requests().size(), 2u);
  const std::string head = "Content-Type: text/html\r\nHost: pkg.example:8080\r\nAccept: text/html, */*\r\n";
  EXPECT_EQ(proxy.Requests()[0], "GET http://pkg.example:8080/a.zip HTTP/1.1\r\n" + head + kAgent + "\r\n");
  EXPECT_EQ(proxy.Requests()[1], "GET http://pkg.example:8080/b.zip HTTP/1.1\r\n" + head + kAgent + "\r\n");
}

TEST(HttpClientProxyTest, AsksTheProxyForATunnelForHttps) {
  const std::pair<int, TFailureKind> cases[] = {{407, TFailureKind::kProxyAuth}, {502, TFailureKind::kProxy}};
  for (const auto& [status, kind] : cases) {
    SCOPED_TRACE(status);
    TScriptedServer proxy({SendBytes(ResponseWithBody(status, "no"))});
    THttpClient client;
    client.ResolveProxy = ProxyAt(proxy);
    test::StringBodySink sink;
    EXPECT_EQ(test::FailureOf([&] { client.Get("https://pkg.example/a.zip", sink); }), kind);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0], "CONNECT pkg.example:443 HTTP/1.1\r\nHost: pkg.example:443\r\n" + kAgent + "\r\n");
  }
}

// A proxy asking for credentials is the proxy's failure, not the server's status; the log
// is told which proxy the request went through.
TEST(HttpClientProxyTest, TellsAProxyAskingForCredentialsFromAServerStatus) {
  TScriptedServer proxy({SendBytes(ResponseWithBody(407, "who", {"Proxy-Authenticate: Basic realm=\"corp\""}))});
  THttpClient client;
  client.ResolveProxy = ProxyAt(proxy);
  std::vector<TProxyRoute> routes;
  client.OnExchange = [&routes](const THttpExchange& exchange) { routes.push_back(exchange.route); };
  test::StringBodySink sink;
  try {
    client.Get("http://pkg.example/a.zip", sink);
    ADD_FAILURE() << "no failure";
  } catch (const TFailure& failure) {
    EXPECT_EQ(failure.Kind(), TFailureKind::kProxyAuth);
    EXPECT_EQ(failure.HttpStatus(), 407);
  }
  EXPECT_EQ(routes, std::vector<TProxyRoute>{AddressOf(proxy)});
}

TEST(HttpClientProxyTest, AsksTheResolverForEveryRequest) {
  TScriptedServer proxy({SendBytes(ResponseWithBody(302, "", {"Location: http://direct.example/b.zip"}))});
  TScriptedServer origin({SendBytes(ResponseWithBody(200, "package"))});
  THttpClient client;
  std::vector<std::string> asked;
  client.ResolveProxy = [&](const THttpUrl& url) {
    asked.push_back(url.host);
    return url.host == "pkg.example" ? TProxyRoutes{AddressOf(proxy)} : TProxyRoutes{std::nullopt};
  };
  client.OpenTcp = [&](const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
    // The host the resolver sent direct is played by `origin`.
    const std::uint16_t to = host == "direct.example" ? origin.Port() : port;
    return std::make_unique<TSocketTransport>(net::TSocket(net::ConnectTcp("127.0.0.1", to, limit)));
  };
  test::StringBodySink sink;
  client.Get("http://pkg.example/a.zip", sink);
  EXPECT_EQ(sink.text, "package");
  EXPECT_EQ(asked, (std::vector<std::string>{"pkg.example", "direct.example"}));
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0].substr(0, 16), "GET /b.zip HTTP/");
}

struct TRoutesCase {
  const char* name;
  // The routes: "dead" (nothing listens), "live" (the proxy) or "direct" (the origin).
  std::vector<std::string> routes;
  const char* answeredBy;  // "proxy", "origin", or nullptr when the GET fails
};

TEST(HttpClientProxyTest, TriesTheRoutesInOrder) {
  const std::vector<TRoutesCase> cases = {
      {"a dead proxy, then a live one", {"dead", "live"}, "proxy"},
      {"a dead proxy, then direct", {"dead", "direct"}, "origin"},
      {"a live proxy first", {"live", "dead"}, "proxy"},
      {"only dead proxies", {"dead", "dead"}, nullptr},
  };
  for (const TRoutesCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedServer proxy({SendBytes(ResponseWithBody(200, "package"))});
    TScriptedServer origin({SendBytes(ResponseWithBody(200, "package"))});
    std::uint16_t deadPort = 0;
    net::CloseSocket(net::ListenLoopback(deadPort));  // a port nobody listens on
    TProxyRoutes routes;
    for (const std::string& route : c.routes) {
      if (route == "direct") routes.push_back(std::nullopt);
      else routes.push_back(TProxyAddress{"127.0.0.1", route == "live" ? proxy.Port() : deadPort});
    }
    THttpClient client;
    client.ResolveProxy = [&](const THttpUrl&) { return routes; };
    test::StringBodySink sink;
    if (!c.answeredBy) {
      EXPECT_EQ(test::FailureOf([&] { client.Get(origin.Url("/a.zip"), sink); }), TFailureKind::kConnect);
      continue;
    }
    client.Get(origin.Url("/a.zip"), sink);
    EXPECT_EQ(sink.text, "package");
    EXPECT_EQ(proxy.Requests().size(), std::string(c.answeredBy) == "proxy" ? 1u : 0u);
    EXPECT_EQ(origin.Requests().size(), std::string(c.answeredBy) == "origin" ? 1u : 0u);
  }
}

TEST(HttpClientProxyTest, SettingsThatCannotBeReadFailTheGet) {
  TScriptedServer origin({}, 1s);
  THttpClient client;
  client.ResolveProxy = [](const THttpUrl& url) { return ManualProxyRoutes("proxy:70000", "", url); };
  test::StringBodySink sink;
  EXPECT_EQ(test::FailureOf([&] { client.Get(origin.Url("/a.zip"), sink); }), TFailureKind::kProxy);
  EXPECT_TRUE(origin.Requests().empty());
}

}  // namespace
}  // namespace corva::http
