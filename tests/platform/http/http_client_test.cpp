// The HTTP client's rules over responses from memory (status, framing, redirects,
// cookies), then its bounds against loopback servers that never finish what they start:
// every GET ends, in a failure of the expected kind where the response cannot be used.

#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include "support/memory_transport.h"
#include "support/scripted_server.h"
#include "support/string_sink.h"
#include "support/transfer_failure.h"

namespace corva::http {
namespace {

using corva::test::PatternBytes;
using corva::test::ResponseHead;
using corva::test::ResponseWithBody;
using corva::test::SendBytes;
using corva::test::TConnectionScript;
using corva::test::TScriptedServer;
using corva::test::TServerConnection;
using test::FailureOf;
using test::StringBodySink;
using test::TMemoryServer;
using namespace std::chrono_literals;

constexpr char kUrl[] = "http://www.example.com/d/start";

std::string Interims(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += "HTTP/1.1 100 Continue\r\n\r\n";
  return bytes;
}

// A 200 head with these header lines, then `body`; the stream ends after it.
std::string HeadAndBody(const std::vector<std::string>& headers, const std::string& body) {
  return ResponseHead(200, headers) + body;
}

struct TResponseCase {
  const char* name;
  std::string response;
  std::optional<TFailureKind> failure;  // nullopt: the GET succeeds with the body "final"
};

TEST(HttpClientTest, ReadsTheResponse) {
  const std::vector<TResponseCase> cases = {
      {"200", ResponseWithBody(200, "final"), std::nullopt},
      {"interim responses up to the limit", Interims(kMaxInterimResponses) + ResponseWithBody(200, "final"),
       std::nullopt},
      {"one interim response too many", Interims(kMaxInterimResponses + 1) + ResponseWithBody(200, "final"),
       TFailureKind::kInterimLimit},
      {"401", ResponseWithBody(401, "", {"WWW-Authenticate: Basic realm=\"x\""}), TFailureKind::kStatus},
      {"304 without Location", ResponseHead(304), TFailureKind::kStatus},
      {"1xx other than 100", ResponseHead(101), TFailureKind::kStatus},
      {"500 with a body", ResponseWithBody(500, "final"), TFailureKind::kStatus},
      // Any length frames the body: a server that closes early delivers no short package.
      {"length beyond 31 bits, closed early", HeadAndBody({"Content-Length: 2147483648"}, "final"),
       TFailureKind::kClosed},
      {"largest length, closed early", HeadAndBody({"Content-Length: 9223372036854775807"}, "final"),
       TFailureKind::kClosed},
      {"length beyond 63 bits", HeadAndBody({"Content-Length: 9223372036854775808"}, "final"), TFailureKind::kFraming},
      {"conflicting lengths", HeadAndBody({"Content-Length: 5", "Content-Length: 9"}, "final"), TFailureKind::kFraming},
      {"identical lengths", HeadAndBody({"Content-Length: 5", "Content-Length: 5"}, "final"), std::nullopt},
      {"chunked over a length",
       HeadAndBody({"Content-Length: 100", "Transfer-Encoding: chunked"}, "5\r\nfinal\r\n0\r\n\r\n"), std::nullopt},
  };
  for (const TResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryServer server({c.response});
    THttpClient client;
    server.Serve(client);
    StringBodySink sink;
    EXPECT_EQ(FailureOf([&] { client.Get(kUrl, sink); }), c.failure);
    if (!c.failure) {
      EXPECT_EQ(sink.text, "final");
    }
  }
}

// `redirects` redirects, with relative, absolute-path and absolute Locations in turn, each
// with a body, then the final response.
std::vector<std::string> RedirectChain(int redirects) {
  std::vector<std::string> responses;
  for (int i = 0; i < redirects; ++i) {
    const std::string next = "r" + std::to_string(i + 1);
    const std::string location = i % 3 == 0 ? next : i % 3 == 1 ? "/d/" + next : "http://www.example.com/d/" + next;
    responses.push_back(ResponseWithBody(i % 2 == 0 ? 302 : 301, "moved", {"Location: " + location}));
  }
  responses.push_back(ResponseWithBody(200, "final"));
  return responses;
}

struct TRedirectCase {
  const char* name;
  std::vector<std::string> responses;
  std::optional<TFailureKind> failure;  // nullopt: the GET succeeds with the body "final"
  std::size_t requests;
  std::string lastRequest;  // the start of the last request
};

TEST(HttpClientTest, FollowsRedirects) {
  const std::vector<TRedirectCase> cases = {
      {"as many as are followed", RedirectChain(kRedirectsFollowed), std::nullopt, kRedirectsFollowed + 1,
       "GET /d/r14 HTTP/1.1\r\n"},
      {"one more", RedirectChain(kRedirectsFollowed + 1), TFailureKind::kRedirectLimit, kRedirectsFollowed + 1,
       "GET /d/r14 HTTP/1.1\r\n"},
      {"Location with another scheme",
       {ResponseWithBody(302, "", {"Location: ftp://www.example.com/p"})},
       TFailureKind::kRedirectRefused,
       1,
       "GET /d/start HTTP/1.1\r\n"},
      {"redirect without Location",
       {ResponseWithBody(302, "")},
       TFailureKind::kRedirectRefused,
       1,
       "GET /d/start HTTP/1.1\r\n"},
  };
  for (const TRedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryServer server(c.responses);
    THttpClient client;
    server.Serve(client);
    int bodiesBegun = 0;
    client.OnWorkBegin = [&bodiesBegun](std::int32_t) { ++bodiesBegun; };
    StringBodySink sink;
    EXPECT_EQ(FailureOf([&] { client.Get(kUrl, sink); }), c.failure);
    ASSERT_EQ(server.Requests().size(), c.requests);
    EXPECT_EQ(server.Requests().back().substr(0, c.lastRequest.size()), c.lastRequest);
    if (!c.failure) {
      EXPECT_EQ(sink.text, "final");
      EXPECT_EQ(bodiesBegun, static_cast<int>(c.requests));  // every redirect's body, then the final one
    }
  }
}

// Every request is told once it has ended, redirects and failures included, with what the
// log says of it.
TEST(HttpClientTest, TellsOfEveryExchange) {
  const struct {
    const char* name;
    std::vector<std::string> responses;
    std::vector<std::string> told;  // "<path and query> <status> <body bytes>"
  } cases[] = {
      {"one", {ResponseWithBody(200, "final")}, {"/d/start?v=1 200 5"}},
      {"a redirect, then the body",
       {ResponseWithBody(302, "moved", {"Location: /d/next?x=2"}), ResponseWithBody(200, "final")},
       {"/d/start?v=1 302 5", "/d/next?x=2 200 5"}},
      {"an error status", {ResponseWithBody(404, "gone")}, {"/d/start?v=1 404 4"}},
      {"no head", {"not http\r\n\r\n"}, {"/d/start?v=1 0 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryServer server(c.responses);
    THttpClient client;
    server.Serve(client);
    std::vector<std::string> told;
    client.OnExchange = [&told](const THttpExchange& exchange) {
      EXPECT_FALSE(exchange.route.has_value());
      told.push_back(exchange.url.target + " " + std::to_string(exchange.status) + " " +
                     std::to_string(exchange.bodyBytes));
    };
    StringBodySink sink;
    FailureOf([&] { client.Get("http://www.example.com/d/start?v=1", sink); });
    EXPECT_EQ(told, c.told);
  }
}

struct TCookieCase {
  const char* name;
  std::vector<std::string> setCookies;  // header lines of the redirect to the second request
  std::string cookieLine;               // in the second request; empty: none
};

TEST(HttpClientTest, SendsCookiesBackOnTheNextRequest) {
  const std::vector<TCookieCase> cases = {
      // The token's path is the request's folder, /d: longer paths go first.
      {"kept and sent",
       {"Set-Cookie: session=abc; Path=/", "Set-cookie2: token=\"q\"; Version=1",
        "Set-Cookie: other=1; Path=/elsewhere"},
       "Cookie: token=\"q\"; session=abc\r\n"},
      {"with a control byte refused", {"Set-Cookie: a=b\rX-Injected: yes; Path=/"}, ""},
  };
  for (const TCookieCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> headers = c.setCookies;
    headers.insert(headers.begin(), "Location: /d/next");
    TMemoryServer server({ResponseWithBody(302, "", headers), ResponseWithBody(200, "ok")});
    THttpClient client;
    server.Serve(client);
    StringBodySink sink;
    client.Get(kUrl, sink);
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[0].find("Cookie:"), std::string::npos);
    const std::string& second = server.Requests()[1];
    const std::size_t line = second.find("Cookie:");
    EXPECT_EQ(line == std::string::npos ? "" : second.substr(line, second.find('\n', line) + 1 - line), c.cookieLine);
    EXPECT_EQ(second.find("X-Injected"), std::string::npos) << second;
  }
}

// Sends `bytes` one at a time, `gap` apart, while the client listens.
TConnectionScript Trickle(std::string bytes, std::chrono::milliseconds gap) {
  return [bytes = std::move(bytes), gap](TServerConnection& c) {
    for (char byte : bytes) {
      c.Send(std::string_view(&byte, 1));
      c.Pause(gap);
    }
  };
}

struct TLimitCase {
  const char* name;
  std::vector<TConnectionScript> scripts;
  std::optional<TFailureKind> failure;  // nullopt: the GET succeeds
};

TEST(HttpClientTest, EveryResponseEnds) {
  const std::string longHead = ResponseHead(200, {"X-Filler: " + std::string(1000, 'x')});
  const std::vector<TLimitCase> cases = {
      {"head trickled a byte at a time", {Trickle(longHead, 20ms)}, TFailureKind::kHeadTimeout},
      {"redirect body trickled",
       {[](TServerConnection& c) {
          c.Send(ResponseHead(302, {"Location: /next"}));
          c.Pause(50ms);
          for (int i = 0; i < 1000; ++i) {
            c.Send("x");
            c.Pause(20ms);
          }
        },
        SendBytes(ResponseWithBody(200, "final"))},
       TFailureKind::kHeadTimeout},
      // Only the start of a body that is thrown away is read: the redirect is followed
      // while the server is still sending.
      {"endless redirect body",
       {[](TServerConnection& c) {
          c.Send(ResponseHead(302, {"Location: /next"}));
          for (int i = 0; i < 1000; ++i) {
            c.Send(PatternBytes(16000));
            c.Pause(1ms);
          }
        },
        SendBytes(ResponseWithBody(200, "final"))},
       std::nullopt},
      {"endless error body",
       {[](TServerConnection& c) {
         c.Send(ResponseHead(500));
         for (int i = 0; i < 1000; ++i) {
           c.Send(PatternBytes(16000));
           c.Pause(1ms);
         }
       }},
       TFailureKind::kStatus},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedServer server(c.scripts);
    THttpClient client;
    client.StallLimit = 2s;
    client.HeadTimeLimit = 500ms;
    std::int64_t discarded = 0;
    client.OnWork = [&discarded](std::int64_t count) { discarded = std::max(discarded, count); };
    StringBodySink sink;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureOf([&] { client.Get(server.Url("/p.zip"), sink); }), c.failure);
    if (!c.failure) {
      EXPECT_EQ(sink.text, "final");
    }
    EXPECT_LE(discarded, static_cast<std::int64_t>(kMaxDiscardedBody));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

// A GET with a time limit ends within it, whatever the server does, however patiently the
// stall and head limits would wait; what ends in time is read as always.
TEST(HttpClientTest, ATimeLimitEndsTheWholeGet) {
  const std::string body = PatternBytes(2000);
  const std::vector<TLimitCase> cases = {
      {"accepted, never answered", {[](TServerConnection& c) { c.Pause(30s); }}, TFailureKind::kStall},
      {"the head, then a body trickled",
       {Trickle(ResponseHead(200, {"Content-Length: 2000"}) + body, 5ms)},
       TFailureKind::kStall},
      {"a redirect, then silence",
       {SendBytes(ResponseWithBody(302, "", {"Location: /next"})), [](TServerConnection& c) { c.Pause(30s); }},
       TFailureKind::kStall},
      {"answered at once", {SendBytes(ResponseWithBody(200, "final"))}, std::nullopt},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedServer server(c.scripts);
    THttpClient client;
    client.StallLimit = 60s;
    client.HeadTimeLimit = 60s;
    StringBodySink sink;
    TRequestOptions options;
    options.timeLimit = 500ms;
    EXPECT_EQ(FailureOf([&] { client.Get(server.Url("/release"), sink, options); }), c.failure);
    if (!c.failure) {
      EXPECT_EQ(sink.text, "final");
    }
  }
}

}  // namespace
}  // namespace corva::http
