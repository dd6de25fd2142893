// The client through a proxy, played by a scripted loopback server: the absolute URL for
// plain HTTP, a CONNECT tunnel for HTTPS, the resolver asked for every request, routes
// tried in order, and settings that cannot be read failing the GET.

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/http/http_client.h"
#include "support/fake_proxy_logon.h"
#include "support/memory_transport.h"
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
      if (route == "direct")
        routes.push_back(std::nullopt);
      else
        routes.push_back(TProxyAddress{"127.0.0.1", route == "live" ? proxy.Port() : deadPort});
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

// Logging on to the proxy over the client's connections: the legs of a handshake on one
// connection while the proxy keeps it, a new one where it closes it, the header in the
// CONNECT and never in a request that does not go to that proxy.
TEST(HttpClientProxyTest, LogsOnToTheProxyOverItsConnections) {
  const std::string offer = ResponseWithBody(407, "who", {"Proxy-Authenticate: NTLM"});
  const std::string challenge = ResponseWithBody(407, "", {"Proxy-Authenticate: NTLM Qw=="});
  const std::string first = "Proxy-Authorization: NTLM " + Base64("first") + "\r\n";
  const std::string last = "Proxy-Authorization: NTLM " + Base64("last") + "\r\n";
  const std::string closing = ResponseWithBody(407, "who", {"Proxy-Authenticate: NTLM", "Proxy-Connection: close"});
  const std::string unframed = "HTTP/1.1 407 who\r\nProxy-Authenticate: NTLM\r\n\r\nto the close";
  struct TCase {
    const char* name;
    std::vector<std::string> connections;           // what the proxy answers on each
    std::vector<std::vector<std::string>> headers;  // the Proxy-Authorization lines sent on each
  };
  const std::vector<TCase> cases = {
      {"one connection", {offer + challenge + ResponseWithBody(200, "package")}, {{"", first, last}}},
      {"closed after the first 407", {closing, challenge + ResponseWithBody(200, "package")}, {{""}, {first, last}}},
      {"a 407 without framing", {unframed, challenge + ResponseWithBody(200, "package")}, {{""}, {first, last}}},
      {"a kept connection closed before the next leg",
       {offer, challenge + ResponseWithBody(200, "package")},
       {{"", first}, {first, last}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TMemoryServer proxy(c.connections);
    THttpClient client;
    proxy.Serve(client);
    client.ResolveProxy = [](const THttpUrl&) { return TProxyRoutes{TProxyAddress{"proxy.corp", 8080}}; };
    client.ProxyLogon = std::make_unique<test::TFakeProxyLogon>();
    std::vector<std::optional<TAuthScheme>> schemes;
    client.OnExchange = [&](const THttpExchange& exchange) { schemes.push_back(exchange.proxyAuth); };
    test::StringBodySink sink;
    client.Get("http://pkg.example/a.zip", sink);
    EXPECT_EQ(sink.text, "package");
    EXPECT_EQ(schemes, std::vector<std::optional<TAuthScheme>>{TAuthScheme::kNtlm});
    ASSERT_EQ(proxy.Requests().size(), c.headers.size());
    for (std::size_t i = 0; i < c.headers.size(); ++i) {
      std::string expected;
      for (const std::string& header : c.headers[i])
        expected +=
            "GET http://pkg.example/a.zip HTTP/1.1\r\nContent-Type: text/html\r\nHost: pkg.example\r\n"
            "Accept: text/html, */*\r\n" +
            kAgent + header + "\r\n";
      EXPECT_EQ(proxy.Requests()[i], expected) << "connection " << i;
    }
  }
}

TEST(HttpClientProxyTest, SendsTheProxysLogonToThatProxyOnly) {
  const std::string basic = "Proxy-Authorization: Basic " + Base64("alice:pw") + "\r\n";
  // The tunnel's CONNECT carries the logon; the TLS after it fails on these bytes.
  test::TMemoryServer tunnel(
      {ResponseWithBody(407, "", {"Proxy-Authenticate: Basic"}), "HTTP/1.1 200 Connection established\r\n\r\n"});
  THttpClient client;
  tunnel.Serve(client);
  client.ResolveProxy = [](const THttpUrl&) { return TProxyRoutes{TProxyAddress{"proxy.corp", 8080}}; };
  auto logon = std::make_unique<test::TFakeProxyLogon>();
  logon->answers = {{"alice", "pw"}};
  client.ProxyLogon = std::move(logon);
  test::StringBodySink sink;
  EXPECT_NE(test::FailureOf([&] { client.Get("https://pkg.example/a.zip", sink); }), std::nullopt);
  const std::string connect = "CONNECT pkg.example:443 HTTP/1.1\r\nHost: pkg.example:443\r\n" + kAgent;
  ASSERT_EQ(tunnel.Requests().size(), 2u) << "the prompt's credential goes on a new connection";
  EXPECT_EQ(tunnel.Requests()[0], connect + "\r\n");
  EXPECT_EQ(tunnel.Requests()[1].substr(0, connect.size() + basic.size() + 2), connect + basic + "\r\n");
  EXPECT_EQ(tunnel.Requests()[1].find("GET"), std::string::npos);

  // Redirected to a host reached directly: the logon stays with the proxy.
  test::TMemoryServer both(
      {ResponseWithBody(302, "", {"Location: http://direct.example/b.zip"}), ResponseWithBody(200, "package")});
  THttpClient redirected;
  both.Serve(redirected);
  redirected.ResolveProxy = [](const THttpUrl& url) {
    return url.host == "direct.example" ? TProxyRoutes{std::nullopt} : TProxyRoutes{TProxyAddress{"proxy.corp", 8080}};
  };
  auto accepted = std::make_unique<test::TFakeProxyLogon>();
  redirected.ProxyLogon = std::move(accepted);
  redirected.Get("http://pkg.example/a.zip", sink);
  ASSERT_EQ(both.Requests().size(), 2u);
  EXPECT_EQ(both.Requests()[1].find("Proxy-Authorization"), std::string::npos);
}

// A GET's time limit does not count the time the user spends in the credential prompt.
TEST(HttpClientProxyTest, ATimeLimitLeavesOutThePrompt) {
  test::TMemoryServer proxy({ResponseWithBody(407, "", {"Proxy-Authenticate: Basic"}), ResponseWithBody(200, "r")});
  THttpClient client;
  proxy.Serve(client);
  client.ResolveProxy = [](const THttpUrl&) { return TProxyRoutes{TProxyAddress{"proxy.corp", 8080}}; };
  auto logon = std::make_unique<test::TFakeProxyLogon>();
  logon->answers = {{"alice", "pw"}};
  logon->promptTakes = 400ms;
  client.ProxyLogon = std::move(logon);
  test::StringBodySink sink;
  TRequestOptions options;
  options.timeLimit = 200ms;
  EXPECT_EQ(test::FailureOf([&] { client.Get("http://pkg.example/release", sink, options); }), std::nullopt);
  EXPECT_EQ(sink.text, "r");
}

}  // namespace
}  // namespace corva::http
