#pragma once

// THttpClient: the HTTP/1.1 GET the download worker runs. It speaks HTTP and HTTPS (TLS
// 1.2 or newer, the certificate checked against the system's roots and the host name),
// goes through the proxy `ResolveProxy` answers for each request's URL (plain HTTP with
// the absolute URL in the request line, HTTPS through a CONNECT tunnel; of several, the
// first that can be connected to), logs on to a proxy that asks for it through
// `ProxyLogon` (proxy_auth.h: Proxy-Authorization goes to that proxy only, never into a
// tunnel or to a server), follows redirects (never from https
// to http), keeps cookies for its own life and stores the final response's body in a
// sink, firing OnWorkBegin once at the begin of every body it reads and OnWork after
// every block of it.
//
// A block is what the client gathers between two OnWork events: the bytes received until
// kBlockSizeBudget bytes are held or kBlockTimeBudget has passed since the first of them
// arrived, whichever comes first, and the last bytes of the body.
//
// Errors: Get throws TFailure (platform/failure.h) of its kind for a response it will not
// accept (error status, with HttpStatus; too many redirects, a downgrade to http, a
// refused tunnel, a proxy asking for credentials the client cannot give or that it
// refuses: kProxyAuth with HttpStatus 407;
// malformed, oversized or too slow head, too many interim responses, a Content-Length
// that is not one number, a body cut short), for connection and TLS failures, stalls and
// proxy settings that cannot be read: over https a connection that ends without the
// server's close_notify is kTlsCut, even where the framing would end the body there.
// What the sink throws passes through.
//
// Threads: the client belongs to one thread at a time. Disconnect may be called from the
// thread an event handler hands over to, while the event waits; the transfer then ends
// when the event returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_cookies.h"
#include "platform/http/http_proxy.h"
#include "platform/http/http_request.h"
#include "platform/http/http_response.h"
#include "platform/http/http_url.h"
#include "platform/http/proxy_auth.h"
#include "platform/http/proxy_logon.h"
#include "platform/http/transport.h"

namespace corva::http {

// No byte for this long while connecting or reading fails the GET.
inline constexpr std::chrono::milliseconds kDefaultStallLimit{60'000};
// Redirect responses followed in one GET; one more fails it.
inline constexpr int kRedirectsFollowed = 14;
// A response head, with the interim responses before it, and a body that is read only to
// be thrown away must have arrived this long after the request was sent.
inline constexpr std::chrono::milliseconds kDefaultHeadTimeLimit{60'000};
// Interim (100 Continue) responses skipped before a final one; one more fails the GET.
inline constexpr int kMaxInterimResponses = 8;
// Of a redirect's or an error's body at most this much is read; the rest is left unread.
inline constexpr std::size_t kMaxDiscardedBody = 64 * 1024;
// The budgets of one block (see above).
inline constexpr std::size_t kBlockSizeBudget = 1024 * 1024;
inline constexpr std::chrono::milliseconds kBlockTimeBudget{50};
// Body bytes are received into a buffer of this size and go to the sink whenever it is
// full or a block is reported: small enough to stay in the processor's cache between the
// receive and the write.
inline constexpr std::size_t kReceiveBufferSize = 256 * 1024;

// One request and its response as they went, for the launcher's log: told when the
// response has been read, or when the request failed (`status` 0 when no head arrived).
struct THttpExchange {
  const THttpUrl& url;
  TProxyRoute route;                     // the proxy it went through; nullopt: direct
  std::optional<TAuthScheme> proxyAuth;  // how it logged on to the proxy; nullopt: it did not
  int status = 0;
  std::int64_t bodyBytes = 0;             // body bytes read, kept or thrown away
  std::chrono::milliseconds duration{0};  // from connecting to the end of the body
};

// Where the final response's body goes.
class THttpBodySink {
 public:
  virtual ~THttpBodySink() = default;
  // The final (2xx) response's head, before any of its body; throw to refuse it.
  virtual void Begin(const TResponseHead&) {}
  virtual void Write(const char* data, std::size_t size) = 0;
};

class THttpClient {
 public:
  THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // The announced size of the body that begins: its Content-Length, or 0 when it has none
  // (chunked, or read up to the close of the connection) or one beyond 31 bits (that
  // length still frames the body).
  std::function<void(std::int32_t announcedSize)> OnWorkBegin;
  // The running byte count of the current body after each block.
  std::function<void(std::int64_t count)> OnWork;
  std::chrono::milliseconds StallLimit = kDefaultStallLimit;
  std::chrono::milliseconds HeadTimeLimit = kDefaultHeadTimeLimit;
  // The routes to each URL, asked before every request; direct unless set.
  TProxyResolver ResolveProxy;
  // Logs on to proxies that ask for credentials; none: a 407 fails the GET (kProxyAuth).
  std::unique_ptr<TProxyLogon> ProxyLogon;
  // Told of every request once it has ended, redirects included; what it throws passes
  // through Get.
  std::function<void(const THttpExchange& exchange)> OnExchange;
  // Opens the TCP stream to host:port; a TCP connection unless set (the fuzz target feeds
  // the client from memory through it).
  std::function<std::unique_ptr<TTransport>(const std::string& host, std::uint16_t port,
                                            std::chrono::milliseconds limit)>
      OpenTcp;

  // GETs `url`, following redirects, and stores the final (2xx) response's body in
  // `sink`; every request of it carries `options` (http_request.h). A Disconnect during the
  // transfer ends a body of announced size, or one read up to the close, early and
  // normally; a chunked body then fails.
  void Get(const std::string& url, THttpBodySink& sink, const TRequestOptions& options = {});

  void Disconnect() { FTransport.reset(); }
  bool Connected() const { return FTransport != nullptr; }

 private:
  using Clock = std::chrono::steady_clock;
  enum class TBodyEnd { kComplete, kPeerClosed, kLocallyClosed, kCapped };

  // The body being read: where it goes, what has been reported and what is gathered.
  struct TBody {
    THttpBodySink* sink = nullptr;
    std::int64_t reported = 0;
    std::size_t gathered = 0;  // received since the last report
    std::size_t buffered = 0;  // at the start of FBuffer, not yet in the sink
    Clock::time_point gatheringSince;
    std::int64_t limit = 0;  // bytes read at most
  };

  // How long the next wait may take: the stall limit, or what is left of the GET's time
  // limit; kStall when that has run out.
  std::chrono::milliseconds WaitLimit() const;
  // Runs a logon step of the proxy's, which may ask the user: its time does not count
  // against the GET's time limit.
  template <class Step>
  auto Uncounted(Step&& step);
  // Opens the stream to `url`: directly or through the proxy, with TLS for https. True
  // when the request must name the absolute URL (plain HTTP through a proxy).
  bool Connect(const THttpUrl& url);
  // Opens FTransport along the first of the URL's routes that can be connected to, which
  // FRoute then names.
  void ConnectFirstRoute(const THttpUrl& url);
  // One request for `target` and its response; true when it was a redirect, which then
  // has replaced `target`.
  bool Exchange(THttpUrl& target, int redirects, THttpBodySink& sink, const TRequestOptions& options);
  std::unique_ptr<TTransport> OpenTcpTo(const std::string& host, std::uint16_t port);
  void OpenTunnel(const THttpUrl& url);
  // Sends what `build` makes of a Proxy-Authorization value to FRoute's proxy and reads the
  // answer's head, logging on while the proxy answers 407 and the client can; a 407 it
  // cannot answer is returned like any head.
  TResponseHead RequestFromProxy(const std::function<std::string(std::string_view authorization)>& build);
  // A new connection to FRoute's proxy in FTransport's place.
  void ReconnectRoute();
  // Sends a request and wipes it: it may carry a credential.
  void SendRequest(std::string request);
  // A request has been sent: its response head must arrive within HeadTimeLimit.
  void StartHeadClock();
  TResponseHead ReadHead();
  void KeepCookies(const THttpUrl& origin, const TResponseHead& head);
  // Reads the body of `head`; into `sink`, or thrown away when it is null. True when the
  // body ended where its framing says: the connection can carry the next request.
  bool ReadBody(const TResponseHead& head, THttpBodySink* sink);
  TBodyEnd ReadChunks();
  // Gathers `size` bytes of the body (all up to the close when negative), reporting the
  // blocks that fall due on the way.
  TBodyEnd ReadBodyBytes(std::int64_t size);
  bool BlockDue() const;
  void WriteBuffered();
  void ReportBlock();
  std::string ReadLine();
  void ReceiveMore();
  // Receives into `buffer`; nullopt when the gathered block fell due first while waiting.
  std::optional<std::size_t> Receive(char* buffer, std::size_t capacity);

  std::unique_ptr<TTransport> FTransport;
  TProxyRoute FRoute;
  std::string FInput;  // received and not yet used: head and chunk lines, the start of a body
  std::vector<char> FBuffer;
  TBody FBody;
  // Waits are bounded by StallLimit from here: the last byte received, or the end of our
  // own work (connecting, sending, an event).
  Clock::time_point FStallClockStart;
  // While a head, or a body read only to be thrown away, is read: HeadTimeLimit after the
  // request was sent.
  std::optional<Clock::time_point> FDeadline;
  // The end of the GET's time limit (TRequestOptions::timeLimit), while one runs.
  std::optional<Clock::time_point> FGetEnd;
  TCookieJar FCookies;
  std::optional<TProxyAuth> FProxyAuth;  // over ProxyLogon, once it is needed
};

}  // namespace corva::http
