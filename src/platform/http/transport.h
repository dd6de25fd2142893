#pragma once

// The byte stream under the HTTP client: a TCP connection, or TLS over another transport
// (a connection, or a tunnel through a proxy). Every wait is bounded by the caller's
// limit; every failure throws TFailure of its kind (platform/failure.h).

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "platform/http/socket.h"

namespace corva::http {

class TTransport {
 public:
  virtual ~TTransport() = default;
  virtual void SendAll(const char* data, std::size_t size, net::Milliseconds limit) = 0;
  // Waits up to `limit` for data and receives at most `capacity` bytes; 0 means the peer
  // closed the stream.
  virtual std::size_t ReceiveSome(char* buffer, std::size_t capacity, net::Milliseconds limit) = 0;
};

// A connected socket, owned.
class TSocketTransport final : public TTransport {
 public:
  explicit TSocketTransport(net::TSocket socket) : FSocket(std::move(socket)) {}
  void SendAll(const char* data, std::size_t size, net::Milliseconds limit) override {
    net::SendAll(FSocket.get(), data, size, limit);
  }
  std::size_t ReceiveSome(char* buffer, std::size_t capacity, net::Milliseconds limit) override {
    return net::ReceiveSome(FSocket.get(), buffer, capacity, limit);
  }

 private:
  net::TSocket FSocket;
};

// TLS 1.2 or newer over `inner`, which it owns: the handshake names `host` (SNI) and the
// server's certificate must chain to a root the system trusts and be issued for `host`.
// A failure throws TFailure: kTlsHandshake, kCertificate (not trusted for the host), kTls
// (a broken record) or kTlsCut, and whatever `inner` throws. The system's TLS (Schannel on
// Windows, OpenSSL elsewhere) does the work.
//
// The handshake as a whole waits no longer than `limit`; one that does not finish within
// it fails as a stall (kStall), like any wait for the server. The stream ends (ReceiveSome
// returns 0) only with the server's close_notify, which is answered with ours before the
// connection is closed; a connection that ends without it fails with kTlsCut,
// since anyone on the path can cut one. A ReceiveSome waits no longer than its limit in all, records
// that carry no data (empty ones, session tickets) included. A handshake the server
// starts later (a TLS 1.2 renegotiation) gets a whole `limit` of its own, not what is
// left of a receive's, and fails with kTls when it does not finish within it.
std::unique_ptr<TTransport> StartTls(std::unique_ptr<TTransport> inner, const std::string& host,
                                     net::Milliseconds limit);

}  // namespace corva::http
