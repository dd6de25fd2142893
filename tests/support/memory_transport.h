#pragma once

// The client's byte stream from memory, for its table tests and its fuzz target: no socket,
// no clock. A transport hands out its response in pieces of varying size, then ends the
// stream as a TLS layer does: 0 for a close_notify (and every receive after it), kTlsCut
// for a cut.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.h"

namespace corva::test {

class TMemoryTransport final : public http::TTransport {
 public:
  // `response` must outlive the transport; what the client sends is appended to `sent`.
  TMemoryTransport(std::string_view response, bool cut, std::string* sent = nullptr)
      : FResponse(response), FCut(cut), FSent(sent) {}

  void SendAll(const char* data, std::size_t size, net::Milliseconds) override {
    if (FSent) FSent->append(data, size);
  }

  std::size_t ReceiveSome(char* buffer, std::size_t capacity, net::Milliseconds) override {
    if (FResponse.empty() && FCut)
      throw TFailure(TFailureKind::kTlsCut, "TLS: the server closed the connection without close_notify");
    const std::size_t piece = std::min({capacity, FResponse.size(), std::size_t{1} + (FPieces * 7919) % 4096});
    std::memcpy(buffer, FResponse.data(), piece);
    FResponse.remove_prefix(piece);
    ++FPieces;
    return piece;
  }

 private:
  std::string_view FResponse;
  bool FCut;
  std::string* FSent;
  std::size_t FPieces = 0;
};

// Answers a client's connections in turn, one response each, whatever host they name, and
// keeps the requests; a connection beyond the responses is refused.
class TMemoryServer {
 public:
  explicit TMemoryServer(std::vector<std::string> responses) : FResponses(std::move(responses)) {}

  void Serve(http::THttpClient& client) {
    client.OpenTcp = [this](const std::string&, std::uint16_t, net::Milliseconds) -> std::unique_ptr<http::TTransport> {
      if (FRequests.size() == FResponses.size()) throw TFailure(TFailureKind::kConnect, "connection refused");
      FRequests.emplace_back();
      return std::make_unique<TMemoryTransport>(FResponses[FRequests.size() - 1], false, &FRequests.back());
    };
  }

  // One for each connection, in order; a deque, so the transports' pointers stay valid.
  const std::deque<std::string>& Requests() const { return FRequests; }

 private:
  std::vector<std::string> FResponses;
  std::deque<std::string> FRequests;
};

}  // namespace corva::test
