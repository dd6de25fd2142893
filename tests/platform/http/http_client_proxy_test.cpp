// The client through a proxy, played by a scripted loopback server: the absolute URL for
// plain HTTP, a CONNECT tunnel for HTTPS, and hosts on the bypass list reached directly.

#include <gtest/gtest.h>

#include "platform/http/http_client.h"
#include "support/scripted_server.h"
#include "support/string_sink.h"

namespace corva::http {
namespace {

using namespace std::chrono_literals;
using testing::ResponseWithBody;
using testing::SendBytes;
using testing::TScriptedServer;

const std::string kAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

TProxySettings ProxyAt(const TScriptedServer& proxy, std::string bypass = "") {
  return {true, "127.0.0.1:" + std::to_string(proxy.Port()), std::move(bypass)};
}

TEST(HttpClientProxyTest, SendsPlainHttpToTheProxyWithTheAbsoluteUrl) {
  TScriptedServer proxy({SendBytes(ResponseWithBody(302, "", {"Location: /b.zip"})),
                         SendBytes(ResponseWithBody(200, "package", {"Set-Cookie: s=1"}))});
  THttpClient client;
  client.Proxy = ProxyAt(proxy);
  test::StringBodySink sink;
  client.Get("http://pkg.example:8080/a.zip", sink);
  EXPECT_EQ(sink.text, "package");
  ASSERT_EQ(proxy.Requests().size(), 2u);
  const std::string head = "Content-Type: text/html\r\nHost: pkg.example:8080\r\nAccept: text/html, */*\r\n";
  EXPECT_EQ(proxy.Requests()[0], "GET http://pkg.example:8080/a.zip HTTP/1.1\r\n" + head + kAgent + "\r\n");
  EXPECT_EQ(proxy.Requests()[1], "GET http://pkg.example:8080/b.zip HTTP/1.1\r\n" + head + kAgent + "\r\n");
}

TEST(HttpClientProxyTest, AsksTheProxyForATunnelForHttps) {
  for (int status : {407, 502}) {
    SCOPED_TRACE(status);
    TScriptedServer proxy({SendBytes(ResponseWithBody(status, "no"))});
    THttpClient client;
    client.Proxy = ProxyAt(proxy);
    test::StringBodySink sink;
    EXPECT_THROW(client.Get("https://pkg.example/a.zip", sink), THttpError);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0], "CONNECT pkg.example:443 HTTP/1.1\r\nHost: pkg.example:443\r\n" + kAgent + "\r\n");
  }
}

TEST(HttpClientProxyTest, ReachesBypassedHostsDirectly) {
  TScriptedServer proxy({}, 1s);
  TScriptedServer origin({SendBytes(ResponseWithBody(200, "package"))});
  THttpClient client;
  client.Proxy = ProxyAt(proxy, "*.example;127.0.0.*");
  test::StringBodySink sink;
  client.Get(origin.Url("/a.zip"), sink);
  EXPECT_EQ(sink.text, "package");
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(origin.Requests()[0].substr(0, 16), "GET /a.zip HTTP/");
}

}  // namespace
}  // namespace corva::http
