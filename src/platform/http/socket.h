#pragma once

// TCP sockets behind one small interface, so the HTTP client and the test servers run the
// same code over Winsock and over POSIX sockets. Every wait is bounded by a limit given
// by the caller; a wait that runs out throws TFailure (kStall), every other socket
// failure TFailure of its kind (with the system's error code where there is one). The
// sockets made here do not block: only the waits below do.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/failure.h"

namespace corva::net {

#ifdef _WIN32
using socket_t = std::uintptr_t;  // SOCKET
inline constexpr socket_t kInvalidSocket = ~static_cast<socket_t>(0);
#else
using socket_t = int;
inline constexpr socket_t kInvalidSocket = -1;
#endif

using Milliseconds = std::chrono::milliseconds;

// Resolves host within `limit` (kNameLookup, also when the resolver has not answered by
// then) and connects to the first address that answers within `limit` (kConnect, or kStall
// when the last one did not answer in time).
socket_t ConnectTcp(const std::string& host, std::uint16_t port, Milliseconds limit);
// Sends every byte; each wait for the peer to take more is bounded by `limit`.
void SendAll(socket_t s, const char* data, std::size_t size, Milliseconds limit);
// Receives at most `capacity` bytes, waiting up to `limit` only when none has arrived
// yet; 0 means the peer closed the connection.
std::size_t ReceiveSome(socket_t s, char* buffer, std::size_t capacity, Milliseconds limit);
void CloseSocket(socket_t s);

// A listener on 127.0.0.1 with a port chosen by the system, written to `port`.
socket_t ListenLoopback(std::uint16_t& port);
// The next connection, or kInvalidSocket when none arrives within `limit`.
socket_t AcceptConnection(socket_t listener, Milliseconds limit);

// Owns one socket and closes it once.
class TSocket {
 public:
  TSocket() = default;
  explicit TSocket(socket_t s) : FSocket(s) {}
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  TSocket(TSocket&& other) noexcept : FSocket(other.release()) {}
  TSocket& operator=(TSocket&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~TSocket() { reset(); }

  [[nodiscard]] socket_t get() const { return FSocket; }
  [[nodiscard]] bool IsOpen() const { return FSocket != kInvalidSocket; }
  socket_t release() { return std::exchange(FSocket, kInvalidSocket); }
  void reset(socket_t s = kInvalidSocket) {
    if (FSocket != kInvalidSocket) CloseSocket(FSocket);
    FSocket = s;
  }

 private:
  socket_t FSocket = kInvalidSocket;
};

}  // namespace corva::net
