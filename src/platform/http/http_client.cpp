#include "platform/http/http_client.h"

#include <algorithm>

#include "platform/http/http_request.h"

namespace corva::http {
namespace {

// Bytes asked of the socket at a time while looking for the end of a head or line.
constexpr std::size_t kLineReceiveSize = 16 * 1024;
// Trailer lines after the last chunk that are read before the body counts as malformed.
constexpr std::size_t kMaxTrailerLines = kMaxHeaderCount;

}  // namespace

THttpClient::THttpClient() : FBlock(kBlockSize) {}

void THttpClient::Get(const std::string& url, THttpBodySink& sink) {
  std::optional<THttpUrl> target = ParseUrl(url);
  if (!target) throw THttpError("not a URL: " + url);
  for (int redirects = 0;; ++redirects) {
    const bool absoluteForm = Connect(*target);
    std::string cookies = FCookies.CookieHeaderFor(*target);
    std::string request = absoluteForm ? BuildProxiedGetRequest(*target, cookies) : BuildGetRequest(*target, cookies);
    FTransport->SendAll(request.data(), request.size(), StallLimit);
    TResponseHead head = ReadHead();
    KeepCookies(*target, head);
    if (IsRedirect(head)) {
      if (redirects == kRedirectsFollowed) throw THttpError("too many redirects");
      ReadBody(head, nullptr);
      sink.Restart();
      const std::string* location = head.Find("Location");
      std::optional<THttpUrl> next = location ? ResolveLocation(*target, *location) : std::nullopt;
      if (!next) throw THttpError("redirect without a usable Location");
      if (target->scheme == "https" && next->scheme != "https") throw THttpError("redirect from https to plain http");
      target = std::move(next);
      continue;
    }
    if (head.status >= 200 && head.status < 300) {
      ReadBody(head, &sink);
      return;
    }
    ReadBody(head, nullptr);
    throw THttpError("HTTP status " + std::to_string(head.status));
  }
}

bool THttpClient::Connect(const THttpUrl& url) {
  FTransport.reset();
  FInput.clear();
  std::optional<TProxyAddress> proxy = ProxyFor(Proxy, url);
  net::TSocket socket(net::ConnectTcp(proxy ? proxy->host : url.host, proxy ? proxy->port : url.port, StallLimit));
  FTransport = std::make_unique<TSocketTransport>(std::move(socket));
  if (url.scheme != "https") return proxy.has_value();
  if (proxy) OpenTunnel(url);
  FTransport = StartTls(std::move(FTransport), url.host, StallLimit);
  return false;
}

void THttpClient::OpenTunnel(const THttpUrl& url) {
  std::string request = BuildConnectRequest(url);
  FTransport->SendAll(request.data(), request.size(), StallLimit);
  TResponseHead head = ReadHead();
  if (head.status < 200 || head.status >= 300)
    throw THttpError("the proxy refused the tunnel: HTTP status " + std::to_string(head.status));
  if (!FInput.empty()) throw THttpError("the proxy sent data before the tunnel was open");
}

void THttpClient::ReceiveMore() {
  if (!FTransport) throw THttpError("connection closed");
  std::size_t used = FInput.size();
  FInput.resize(used + kLineReceiveSize);
  std::size_t received = FTransport->ReceiveSome(FInput.data() + used, kLineReceiveSize, StallLimit);
  FInput.resize(used + received);
  if (received == 0) throw THttpError("connection closed by the server");
}

TResponseHead THttpClient::ReadHead() {
  for (;;) {
    THeadParse parse = ParseResponseHead(FInput);
    if (parse.status == TParseStatus::kComplete) {
      FInput.erase(0, parse.consumed);
      if (parse.head.status == 100) continue;
      return std::move(parse.head);
    }
    if (parse.status == TParseStatus::kMalformed) throw THttpError("malformed response head");
    if (parse.status == TParseStatus::kTooLarge) throw THttpError("response head too large");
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
    if (scan.status == TParseStatus::kTooLarge) throw THttpError("line too long");
    ReceiveMore();
  }
}

void THttpClient::KeepCookies(const THttpUrl& origin, const TResponseHead& head) {
  for (const THttpHeader& header : head.headers) {
    if (IsHeaderName(header.name, "Set-Cookie")) FCookies.StoreSetCookie(origin, header.value);
    if (IsHeaderName(header.name, "Set-Cookie2")) FCookies.StoreSetCookie2(origin, header.value);
  }
}

void THttpClient::ReadBody(const TResponseHead& head, THttpBodySink* sink) {
  TBodyFraming framing = BodyFramingOf(head);
  switch (framing.kind) {
    case TBodyKind::kNone:
      return;
    case TBodyKind::kChunked:
      ReadChunkedBody(sink);
      return;
    case TBodyKind::kUntilClose:
      Transfer(-1, sink);
      return;
    case TBodyKind::kLength: {
      if (sink) sink->Extend(framing.length);
      TBodyEnd end = Transfer(framing.length, sink);
      if (sink) sink->CutBack();
      if (end == TBodyEnd::kPeerClosed) throw THttpError("connection closed before the announced length");
      return;
    }
  }
}

void THttpClient::ReadChunkedBody(THttpBodySink* sink) {
  for (;;) {
    std::optional<std::int32_t> size = ParseChunkSizeLine(ReadLine());
    if (!size) throw THttpError("malformed chunk size");
    if (*size == 0) break;
    if (sink) sink->Extend(*size);
    TBodyEnd end = Transfer(*size, sink);
    if (sink) sink->CutBack();
    if (end != TBodyEnd::kComplete) throw THttpError("chunked body cut short");
    if (!ReadLine().empty()) throw THttpError("malformed chunk end");
  }
  for (std::size_t lines = 0; !ReadLine().empty(); ++lines) {
    if (lines == kMaxTrailerLines) throw THttpError("too many trailer lines");
  }
}

THttpClient::TBodyEnd THttpClient::Transfer(std::int64_t size, THttpBodySink* sink) {
  const bool untilClose = size < 0;
  if (OnWorkBegin) OnWorkBegin(untilClose ? 0 : static_cast<std::int32_t>(size));
  std::int64_t total = 0;
  auto deliver = [&](const char* data, std::size_t count) {
    if (sink) sink->Write(data, count);
    total += static_cast<std::int64_t>(count);
  };
  auto report = [&] {
    if (OnWork) OnWork(total);
  };

  // First whatever of this body has already arrived (with the head, or with a chunk line).
  std::size_t buffered =
      untilClose ? FInput.size() : std::min<std::size_t>(FInput.size(), static_cast<std::size_t>(size));
  if (buffered > 0) {
    deliver(FInput.data(), buffered);
    FInput.erase(0, buffered);
    report();
  }
  while (untilClose || total < size) {
    if (!FTransport) return TBodyEnd::kLocallyClosed;
    std::size_t wanted =
        untilClose ? kBlockSize : std::min<std::size_t>(kBlockSize, static_cast<std::size_t>(size - total));
    std::size_t filled = 0;
    bool peerClosed = false;
    while (filled < wanted && !peerClosed) {
      std::size_t received = FTransport->ReceiveSome(FBlock.data() + filled, wanted - filled, StallLimit);
      peerClosed = received == 0;
      filled += received;
    }
    if (filled > 0) {
      deliver(FBlock.data(), filled);
      report();
    }
    if (peerClosed) return untilClose ? TBodyEnd::kComplete : TBodyEnd::kPeerClosed;
  }
  return TBodyEnd::kComplete;
}

}  // namespace corva::http
