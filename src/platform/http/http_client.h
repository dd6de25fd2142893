#pragma once

// THttpClient: the HTTP/1.1 GET the download worker runs. It speaks HTTP and HTTPS (TLS
// 1.2 or newer, the certificate checked against the system's roots and the host name),
// goes through the proxy `Proxy` names for the URL (plain HTTP with the absolute URL in
// the request line, HTTPS through a CONNECT tunnel), follows redirects (never from https
// to http), keeps cookies for its own life and stores the final response's body in a
// sink, firing OnWorkBegin at the begin of every body it reads and OnWork after every
// block.
//
// Errors: Get throws THttpError for a response it will not accept (error status, too
// many redirects, a downgrade to http, a refused tunnel, malformed or oversized head, a
// body cut short) and net::TNetError for connection and TLS failures and stalls. Both
// derive from std::runtime_error.
//
// Threads: the client belongs to one thread at a time. Disconnect may be called from the
// thread an event handler hands over to, while the event waits; the transfer then ends
// when the event returns.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/http_cookies.h"
#include "platform/http/http_proxy.h"
#include "platform/http/http_response.h"
#include "platform/http/http_url.h"
#include "platform/http/transport.h"

namespace corva::http {

// No byte for this long while connecting or reading fails the GET.
inline constexpr std::chrono::milliseconds kDefaultStallLimit{60'000};
// Redirect responses followed in one GET; one more fails it.
inline constexpr int kRedirectsFollowed = 14;
// Bodies are taken from the connection in blocks of this size, one OnWork each.
inline constexpr std::size_t kBlockSize = 32 * 1024;

class THttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the final response's body goes.
class THttpBodySink {
 public:
  virtual ~THttpBodySink() = default;
  // Drops everything stored so far: a redirect is being followed.
  virtual void Restart() = 0;
  // A body or chunk of `size` bytes begins; room for it may be made ahead.
  virtual void Extend(std::int32_t size) = 0;
  virtual void Write(const char* data, std::size_t size) = 0;
  // The body or chunk has ended: whatever room was made and not written is given back.
  virtual void CutBack() = 0;
};

class THttpClient {
 public:
  THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // The announced size of the body that begins: its Content-Length, the size of a chunk,
  // or 0 when it is read up to the close of the connection.
  std::function<void(std::int32_t announcedSize)> OnWorkBegin;
  // The running byte count of the current body after each block.
  std::function<void(std::int64_t count)> OnWork;
  std::chrono::milliseconds StallLimit = kDefaultStallLimit;
  // No proxy unless set.
  TProxySettings Proxy;

  // GETs `url`, following redirects, and stores the final (2xx) response's body in
  // `sink`. A Disconnect during the transfer ends a body of announced size, or one read
  // up to the close, early and normally; a chunked body then fails.
  void Get(const std::string& url, THttpBodySink& sink);

  void Disconnect() { FTransport.reset(); }
  bool Connected() const { return FTransport != nullptr; }

 private:
  enum class TBodyEnd { kComplete, kPeerClosed, kLocallyClosed };

  // Opens the stream to `url`: directly or through the proxy, with TLS for https. True
  // when the request must name the absolute URL (plain HTTP through a proxy).
  bool Connect(const THttpUrl& url);
  void OpenTunnel(const THttpUrl& url);
  TResponseHead ReadHead();
  void KeepCookies(const THttpUrl& origin, const TResponseHead& head);
  // Reads the body of `head`; into `sink`, or dropped when it is null.
  void ReadBody(const TResponseHead& head, THttpBodySink* sink);
  void ReadChunkedBody(THttpBodySink* sink);
  // Reads `size` bytes (all up to the close when negative), block by block, with events.
  TBodyEnd Transfer(std::int64_t size, THttpBodySink* sink);
  std::string ReadLine();
  void ReceiveMore();

  std::unique_ptr<TTransport> FTransport;
  std::string FInput;  // received and not yet used: head and chunk lines, the start of a body
  std::vector<char> FBlock;
  TCookieJar FCookies;
};

}  // namespace corva::http
