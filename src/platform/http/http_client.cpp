#include "platform/http/http_client.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corva::http {
namespace {

// Bytes asked of the socket at a time while looking for the end of a head or line.
constexpr std::size_t kLineReceiveSize = 16 * 1024;
// Trailer lines after the last chunk that are read before the body counts as malformed.
constexpr std::size_t kMaxTrailerLines = kMaxHeaderCount;

// Rounds up, so that 0.3 ms left waits 1 ms instead of becoming a zero wait before the moment has
// come; a moment already past gives 0.
template <class Duration>
std::chrono::milliseconds MillisecondsUntil(Duration left) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

// What progress is told of a body's size: a length beyond 31 bits counts as none, as a
// body without one does.
std::int32_t AnnouncedSize(const TBodyFraming& framing) {
  if (framing.kind != TBodyKind::kLength || framing.length > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(framing.length);
}

}  // namespace

[[noreturn]] void ThrowTimeLimit() {
  throw TFailure(TFailureKind::kStall, "the request did not end within its time limit");
}

THttpClient::THttpClient() : FBuffer(kReceiveBufferSize) {}

void THttpClient::Get(const std::string& url, THttpBodySink& sink, const TRequestOptions& options) {
  std::optional<THttpUrl> target = ParseUrl(url);
  if (!target) throw TFailure(TFailureKind::kUrl, "not a URL: " + url);
  FGetEnd.reset();
  if (options.timeLimit) FGetEnd = Clock::now() + *options.timeLimit;
  for (int redirects = 0; Exchange(*target, redirects, sink, options); ++redirects) {
  }
}

bool THttpClient::Exchange(THttpUrl& target, int redirects, THttpBodySink& sink, const TRequestOptions& options) {
  const Clock::time_point began = Clock::now();
  int status = 0;
  const auto tell = [&] {
    if (!OnExchange) return;
    OnExchange(THttpExchange{target, FRoute, FRoute && FProxyAuth ? FProxyAuth->Scheme() : std::nullopt, status,
                             FBody.reported + static_cast<std::int64_t>(FBody.gathered),
                             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began)});
  };
  FRoute.reset();
  FBody = {};
  try {
    const bool absoluteForm = Connect(target);
    const std::string cookies = FCookies.CookieHeaderFor(target);
    TResponseHead head;
    if (absoluteForm) {
      head = RequestFromProxy([&](std::string_view authorization) {
        return BuildProxiedGetRequest(target, cookies, options, authorization);
      });
    } else {
      SendRequest(BuildGetRequest(target, cookies, options));
      StartHeadClock();
      head = ReadHead();
    }
    status = head.status;
    KeepCookies(target, head);
    if (IsRedirect(head)) {
      if (redirects == kRedirectsFollowed) throw TFailure(TFailureKind::kRedirectLimit, "too many redirects");
      ReadBody(head, nullptr);
      const std::string* location = head.Find("Location");
      std::optional<THttpUrl> next = location ? ResolveLocation(target, *location) : std::nullopt;
      if (!next) throw TFailure(TFailureKind::kRedirectRefused, "redirect without a usable Location");
      if (target.scheme == "https" && next->scheme != "https")
        throw TFailure(TFailureKind::kRedirectRefused, "redirect from https to plain http");
      tell();
      target = std::move(*next);
      return true;
    }
    if (head.status >= 200 && head.status < 300) {
      sink.Begin(head);
      ReadBody(head, &sink);
      tell();
      return false;
    }
    ReadBody(head, nullptr);
    if (head.status == kProxyAuthenticationRequired && absoluteForm)
      throw TFailure(TFailureKind::kProxyAuth, "the proxy asks for credentials", 0, head.status);
    throw TFailure(TFailureKind::kStatus, "HTTP status " + std::to_string(head.status), 0, head.status);
  } catch (...) {
    tell();
    throw;
  }
}

std::chrono::milliseconds THttpClient::WaitLimit() const {
  if (!FGetEnd) return StallLimit;
  const Clock::time_point now = Clock::now();
  if (now >= *FGetEnd) ThrowTimeLimit();
  return std::min(StallLimit, MillisecondsUntil(*FGetEnd - now));
}

template <class Step>
auto THttpClient::Uncounted(Step&& step) {
  const Clock::time_point began = Clock::now();
  struct TShift {
    std::optional<Clock::time_point>& end;
    Clock::time_point began;
    ~TShift() {
      if (end) *end += Clock::now() - began;
    }
  } shift{FGetEnd, began};
  return step();
}

bool THttpClient::Connect(const THttpUrl& url) {
  FTransport.reset();
  FInput.clear();
  FBody = {};
  ConnectFirstRoute(url);
  if (url.scheme != "https") return FRoute.has_value();
  if (FRoute) OpenTunnel(url);
  FTransport = StartTls(std::move(FTransport), url.host, WaitLimit());
  return false;
}

void THttpClient::ConnectFirstRoute(const THttpUrl& url) {
  const TProxyRoutes routes = ResolveProxy ? ResolveProxy(url) : TProxyRoutes{std::nullopt};
  if (routes.empty()) throw TFailure(TFailureKind::kProxy, "no route to " + url.host);
  for (std::size_t i = 0;; ++i) {
    // Set before the attempt, so that when the last route fails too, the exchange report names the
    // route that was tried last.
    FRoute = routes[i];
    try {
      FTransport = OpenTcpTo(FRoute ? FRoute->host : url.host, FRoute ? FRoute->port : url.port);
      return;
    } catch (const TFailure&) {
      // As browsers do with a PAC answer: a proxy that cannot be reached gives way to the next.
      if (i + 1 == routes.size()) throw;
    }
  }
}

std::unique_ptr<TTransport> THttpClient::OpenTcpTo(const std::string& host, std::uint16_t port) {
  if (OpenTcp) return OpenTcp(host, port, WaitLimit());
  return std::make_unique<TSocketTransport>(net::TSocket(net::ConnectTcp(host, port, WaitLimit())));
}

void THttpClient::OpenTunnel(const THttpUrl& url) {
  TResponseHead head =
      RequestFromProxy([&](std::string_view authorization) { return BuildConnectRequest(url, authorization); });
  if (head.status == kProxyAuthenticationRequired)
    throw TFailure(TFailureKind::kProxyAuth, "the proxy asks for credentials for the tunnel", 0, head.status);
  if (head.status < 200 || head.status >= 300)
    throw TFailure(TFailureKind::kProxy, "the proxy refused the tunnel: HTTP status " + std::to_string(head.status), 0,
                   head.status);
  // ReadHead looks at FInput before the transport, so bytes left here, which came outside TLS,
  // would be taken for the server's answer.
  if (!FInput.empty()) throw TFailure(TFailureKind::kProxy, "the proxy sent data before the tunnel was open");
}

TResponseHead THttpClient::RequestFromProxy(const std::function<std::string(std::string_view authorization)>& build) {
  if (ProxyLogon && !FProxyAuth) FProxyAuth.emplace(*ProxyLogon);
  TSecret authorization = FProxyAuth ? Uncounted([&] { return FProxyAuth->Begin(*FRoute); }) : TSecret{};
  bool reused = false;  // the connection carried a leg before
  for (;;) {
    TResponseHead head;
    try {
      SendRequest(build(authorization.Text()));
      StartHeadClock();
      head = ReadHead();
    } catch (const TFailure& e) {
      // A proxy may close a connection it seemed to keep (HTTP/1.0, a time-out): the
      // logon begins again on a new one.
      if (!reused || (e.Kind() != TFailureKind::kClosed && e.Kind() != TFailureKind::kSocket)) throw;
      authorization = Uncounted([&] { return FProxyAuth->BeginAgain(); });
      ReconnectRoute();
      reused = false;
      continue;
    }
    if (!FProxyAuth) return head;
    if (head.status != kProxyAuthenticationRequired) {
      FProxyAuth->Accepted();
      return head;
    }
    // A body that ends with the connection is not waited for: the next leg needs a new one.
    const bool kept =
        BodyFramingOf(head).kind != TBodyKind::kUntilClose && ReadBody(head, nullptr) && KeepsConnection(head);
    TProxyAuthStep next = Uncounted([&] { return FProxyAuth->Answer407(head, kept); });
    reused = !next.reconnect && kept;
    if (!reused) ReconnectRoute();
    authorization = std::move(next.authorization);
  }
}

void THttpClient::ReconnectRoute() {
  FTransport = OpenTcpTo(FRoute->host, FRoute->port);
  // The rest of a 407 body that was not read to its end may still be here and must not precede the
  // new connection's head.
  FInput.clear();
}

void THttpClient::SendRequest(std::string request) {
  TSecret sent(std::move(request));
  FTransport->SendAll(sent.Text().data(), sent.Text().size(), WaitLimit());
}

void THttpClient::StartHeadClock() {
  FStallClockStart = Clock::now();
  FDeadline = FStallClockStart + HeadTimeLimit;
}

std::optional<std::size_t> THttpClient::Receive(char* buffer, std::size_t capacity) {
  const Clock::time_point now = Clock::now();
  if (FDeadline && now >= *FDeadline)
    throw TFailure(TFailureKind::kHeadTimeout, "response not received within the time limit");
  if (FGetEnd && now >= *FGetEnd) ThrowTimeLimit();
  enum class TBound { kStall, kDeadline, kGetEnd, kBlock } bound = TBound::kStall;
  Clock::time_point until = FStallClockStart + StallLimit;
  if (FDeadline && *FDeadline < until) {
    until = *FDeadline;
    bound = TBound::kDeadline;
  }
  if (FGetEnd && *FGetEnd < until) {
    until = *FGetEnd;
    bound = TBound::kGetEnd;
  }
  if (FBody.gathered > 0 && FBody.gatheringSince + kBlockTimeBudget < until) {
    until = FBody.gatheringSince + kBlockTimeBudget;
    bound = TBound::kBlock;
  }
  try {
    std::size_t received = FTransport->ReceiveSome(buffer, capacity, MillisecondsUntil(until - now));
    FStallClockStart = Clock::now();
    return received;
  } catch (const TFailure& e) {
    if (e.Kind() != TFailureKind::kStall) throw;
    if (bound == TBound::kBlock) return std::nullopt;
    if (bound == TBound::kDeadline)
      throw TFailure(TFailureKind::kHeadTimeout, "response not received within the time limit");
    if (bound == TBound::kGetEnd) ThrowTimeLimit();
    throw;
  }
}

void THttpClient::ReceiveMore() {
  // An event handler may have called Disconnect; a chunked body then fails here as soon as its
  // next line is not already in FInput.
  if (!FTransport) throw TFailure(TFailureKind::kClosed, "connection closed");
  std::size_t used = FInput.size();
  FInput.resize(used + kLineReceiveSize);
  std::optional<std::size_t> received = Receive(FInput.data() + used, kLineReceiveSize);
  FInput.resize(used + received.value_or(0));
  // No bytes came before the block fell due. It is reported and the caller's loop scans the
  // unchanged input again, then waits anew.
  if (!received) {
    ReportBlock();
    return;
  }
  if (*received == 0) throw TFailure(TFailureKind::kClosed, "connection closed by the server");
}

TResponseHead THttpClient::ReadHead() {
  for (int interim = 0;;) {
    THeadParse parse = ParseResponseHead(FInput);
    if (parse.status == TParseStatus::kComplete) {
      // Only the head is removed; body bytes that came with it stay in FInput for ReadBodyBytes.
      FInput.erase(0, parse.consumed);
      if (parse.head.status != 100) return std::move(parse.head);
      if (++interim > kMaxInterimResponses) throw TFailure(TFailureKind::kInterimLimit, "too many interim responses");
      continue;
    }
    if (parse.status == TParseStatus::kMalformed)
      throw TFailure(TFailureKind::kHeadMalformed, "malformed response head");
    if (parse.status == TParseStatus::kTooLarge) throw TFailure(TFailureKind::kHeadTooLarge, "response head too large");
    ReceiveMore();
  }
}

std::string THttpClient::ReadLine() {
  for (;;) {
    TLineScan scan = ScanLine(FInput);
    if (scan.status == TParseStatus::kComplete) {
      std::string line(TrimLineEnd(std::string_view(FInput).substr(0, scan.length)));
      FInput.erase(0, scan.length);
      return line;
    }
    if (scan.status == TParseStatus::kTooLarge) throw TFailure(TFailureKind::kFraming, "line too long");
    ReceiveMore();
  }
}

void THttpClient::KeepCookies(const THttpUrl& origin, const TResponseHead& head) {
  for (const THttpHeader& header : head.headers) {
    if (IsHeaderName(header.name, "Set-Cookie")) FCookies.StoreSetCookie(origin, header.value);
    if (IsHeaderName(header.name, "Set-Cookie2")) FCookies.StoreSetCookie2(origin, header.value);
  }
}

bool THttpClient::ReadBody(const TResponseHead& head, THttpBodySink* sink) {
  TBodyFraming framing = BodyFramingOf(head);
  if (framing.kind == TBodyKind::kMalformed)
    throw TFailure(TFailureKind::kFraming, "conflicting or oversized Content-Length");
  if (framing.kind == TBodyKind::kNone) return true;
  // The final body may take as long as it keeps arriving, bounded by stalls alone. A discarded
  // body stays under the deadline set when its request was sent.
  if (sink) FDeadline.reset();
  const std::int64_t limit =
      sink ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(kMaxDiscardedBody);
  FBody = TBody{sink, 0, 0, 0, {}, limit};
  if (OnWorkBegin) OnWorkBegin(AnnouncedSize(framing));
  FStallClockStart = Clock::now();
  TBodyEnd end = TBodyEnd::kComplete;
  switch (framing.kind) {
    case TBodyKind::kChunked:
      end = ReadChunks();
      break;
    case TBodyKind::kUntilClose:
      end = ReadBodyBytes(-1);
      break;
    case TBodyKind::kLength:
      end = ReadBodyBytes(framing.length);
      break;
    case TBodyKind::kNone:
    case TBodyKind::kMalformed:
      break;
  }
  // Comes before the check for a cut body, so that the bytes that did arrive reach the sink and
  // the count before the failure is thrown.
  ReportBlock();
  if (end == TBodyEnd::kPeerClosed && framing.kind == TBodyKind::kLength)
    throw TFailure(TFailureKind::kClosed, "connection closed before the announced length");
  return end == TBodyEnd::kComplete && framing.kind != TBodyKind::kUntilClose;
}

THttpClient::TBodyEnd THttpClient::ReadChunks() {
  for (;;) {
    std::optional<std::int32_t> size = ParseChunkSizeLine(ReadLine());
    if (!size) throw TFailure(TFailureKind::kFraming, "malformed chunk size");
    if (*size == 0) break;
    TBodyEnd end = ReadBodyBytes(*size);
    // Reaching the limit on a discarded body is no error, unlike either side closing in the middle
    // of a chunk.
    if (end == TBodyEnd::kCapped) return end;
    if (end != TBodyEnd::kComplete) throw TFailure(TFailureKind::kClosed, "chunked body cut short");
    if (!ReadLine().empty()) throw TFailure(TFailureKind::kFraming, "malformed chunk end");
  }
  // Reads up to the empty line that ends the trailers, which leaves a kept connection at the start
  // of the next response.
  for (std::size_t lines = 0; !ReadLine().empty(); ++lines) {
    if (lines == kMaxTrailerLines) throw TFailure(TFailureKind::kFraming, "too many trailer lines");
  }
  return TBodyEnd::kComplete;
}

// The two checks at the top of the loop empty a full block and a full buffer, and the limit check
// returns, so room is at least 1 below. That matters because a receive of 0 bytes means that the
// peer closed. A block of 1 MiB passes through the 256 KiB buffer in at least four writes but
// causes one OnWork event.
THttpClient::TBodyEnd THttpClient::ReadBodyBytes(std::int64_t size) {
  const bool untilClose = size < 0;
  std::int64_t done = 0;
  while (untilClose || done < size) {
    if (BlockDue()) ReportBlock();
    if (FBody.buffered == FBuffer.size()) WriteBuffered();
    std::int64_t read = FBody.reported + static_cast<std::int64_t>(FBody.gathered);
    if (read == FBody.limit) return TBodyEnd::kCapped;
    std::int64_t room =
        std::min<std::int64_t>({static_cast<std::int64_t>(FBuffer.size() - FBody.buffered),
                                static_cast<std::int64_t>(kBlockSizeBudget - FBody.gathered), FBody.limit - read});
    if (!untilClose) room = std::min(room, size - done);
    std::size_t wanted = static_cast<std::size_t>(room);
    char* into = FBuffer.data() + FBody.buffered;
    std::size_t got = 0;
    // First whatever of the body has already arrived, with the head or a chunk line.
    if (!FInput.empty()) {
      got = std::min(wanted, FInput.size());
      std::memcpy(into, FInput.data(), got);
      FInput.erase(0, got);
    } else {
      // Checked only once FInput is used up, so bytes that had already arrived are still delivered
      // after a Disconnect.
      if (!FTransport) return TBodyEnd::kLocallyClosed;
      std::optional<std::size_t> received = Receive(into, wanted);
      if (!received) {
        ReportBlock();
        continue;
      }
      if (*received == 0) return TBodyEnd::kPeerClosed;
      got = *received;
    }
    if (FBody.gathered == 0) FBody.gatheringSince = Clock::now();
    FBody.gathered += got;
    FBody.buffered += got;
    done += static_cast<std::int64_t>(got);
  }
  return TBodyEnd::kComplete;
}

bool THttpClient::BlockDue() const {
  return FBody.gathered == kBlockSizeBudget ||
         (FBody.gathered > 0 && Clock::now() - FBody.gatheringSince >= kBlockTimeBudget);
}

void THttpClient::WriteBuffered() {
  // Without a sink the bytes are dropped here, though they still count towards the limit and the
  // reported total.
  if (FBody.sink && FBody.buffered > 0) FBody.sink->Write(FBuffer.data(), FBody.buffered);
  FBody.buffered = 0;
}

void THttpClient::ReportBlock() {
  // Makes a call with nothing gathered harmless, such as the one at the end of a body whose last
  // block was just reported.
  if (FBody.gathered == 0) return;
  WriteBuffered();
  FBody.reported += static_cast<std::int64_t>(FBody.gathered);
  // Both counters are settled before the event fires, so an exchange reported after a throwing
  // handler counts these bytes once.
  FBody.gathered = 0;
  if (OnWork) OnWork(FBody.reported);
  FStallClockStart = Clock::now();
}

}  // namespace corva::http
