// The HTTP client's bounds against servers that never finish what they start: every GET
// ends, in a failure where the response cannot be used.

#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include "support/scripted_server.h"
#include "support/transfer_failure.h"

namespace corva::http {
namespace {

using corva::testing::PatternBytes;
using corva::testing::ResponseHead;
using corva::testing::ResponseWithBody;
using corva::testing::SendBytes;
using corva::testing::TConnectionScript;
using corva::testing::TScriptedServer;
using corva::testing::TServerConnection;
using net::TErrorKind;
using namespace std::chrono_literals;

class TStringBodySink : public THttpBodySink {
 public:
  void Write(const char* data, std::size_t size) override { body.append(data, size); }
  std::string body;
};

// Sends `bytes` one at a time, `gap` apart, while the client listens.
TConnectionScript Trickle(std::string bytes, std::chrono::milliseconds gap) {
  return [bytes = std::move(bytes), gap](TServerConnection& c) {
    for (char byte : bytes) {
      c.Send(std::string_view(&byte, 1));
      c.Pause(gap);
    }
  };
}

std::string Interims(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += "HTTP/1.1 100 Continue\r\n\r\n";
  return bytes;
}

// A 200 head with these header lines, then `body`; the server closes after it.
TConnectionScript HeadAndBody(std::vector<std::string> headers, std::string body) {
  return SendBytes(ResponseHead(200, headers) + body);
}

struct TLimitCase {
  const char* name;
  std::vector<TConnectionScript> scripts;
  std::optional<TErrorKind> failure;  // nullopt: the GET succeeds
};

TEST(HttpClientTest, EveryResponseEnds) {
  const std::string longHead = ResponseHead(200, {"X-Filler: " + std::string(1000, 'x')});
  const std::vector<TLimitCase> cases = {
      {"head trickled a byte at a time", {Trickle(longHead, 20ms)}, TErrorKind::kHeadTimeout},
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
       TErrorKind::kHeadTimeout},
      {"interim responses up to the limit",
       {SendBytes(Interims(kMaxInterimResponses) + ResponseWithBody(200, "final"))},
       std::nullopt},
      {"one interim response too many",
       {SendBytes(Interims(kMaxInterimResponses + 1) + ResponseWithBody(200, "final"))},
       TErrorKind::kInterimLimit},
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
       TErrorKind::kStatus},
      // Any length frames the body: a server that closes early delivers no short package.
      {"length beyond 31 bits, closed early",
       {HeadAndBody({"Content-Length: 2147483648"}, "final")},
       TErrorKind::kClosed},
      {"largest length, closed early",
       {HeadAndBody({"Content-Length: 9223372036854775807"}, "final")},
       TErrorKind::kClosed},
      {"length beyond 63 bits", {HeadAndBody({"Content-Length: 9223372036854775808"}, "final")}, TErrorKind::kFraming},
      {"conflicting lengths", {HeadAndBody({"Content-Length: 5", "Content-Length: 9"}, "final")}, TErrorKind::kFraming},
      {"identical lengths", {HeadAndBody({"Content-Length: 5", "Content-Length: 5"}, "final")}, std::nullopt},
      {"chunked over a length",
       {HeadAndBody({"Content-Length: 100", "Transfer-Encoding: chunked"}, "5\r\nfinal\r\n0\r\n\r\n")},
       std::nullopt},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedServer server(c.scripts);
    THttpClient client;
    client.StallLimit = 2s;
    client.HeadTimeLimit = 500ms;
    std::int64_t discarded = 0;
    client.OnWork = [&discarded](std::int64_t count) { discarded = std::max(discarded, count); };
    TStringBodySink sink;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::FailureOf([&] { client.Get(server.Url("/p.zip"), sink); }), c.failure);
    if (!c.failure) {
      EXPECT_EQ(sink.body, "final");
    }
    EXPECT_LE(discarded, static_cast<std::int64_t>(kMaxDiscardedBody));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

}  // namespace
}  // namespace corva::http
