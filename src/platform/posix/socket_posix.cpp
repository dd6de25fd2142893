#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/http/socket.h"
#include "platform/http/socket_system.h"

namespace corva::net {
namespace {

[[noreturn]] void ThrowSystem(const char* what, int code, TFailureKind kind = TFailureKind::kSocket) {
  throw TFailure(kind, std::string(what) + ": " + std::strerror(code), static_cast<std::uint32_t>(code));
}

// Waits for `events` on s; false when the limit ran out first.
bool WaitFor(socket_t s, short events, Milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd entry{s, events, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<Milliseconds::rep>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) ThrowSystem("poll", errno);
  }
}

void SetNonBlocking(socket_t s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

namespace sys {

void StartSockets() {}

std::string LookUpErrorText(int status) { return ::gai_strerror(status); }

socket_t OpenSocket(const TAddress& address) {
  socket_t s = ::socket(address.family, address.type, address.protocol);
  if (s < 0) ThrowSystem("socket", errno, TFailureKind::kConnect);
  SetNonBlocking(s);
  return s;
}

bool StartConnect(socket_t s, const TAddress& address) {
  if (::connect(s, reinterpret_cast<const sockaddr*>(address.sockaddr.data()),
                static_cast<socklen_t>(address.sockaddr.size())) == 0)
    return true;
  if (errno != EINPROGRESS) ThrowSystem("connect", errno, TFailureKind::kConnect);
  return false;
}

bool AwaitConnect(socket_t s, Milliseconds limit) {
  if (!WaitFor(s, POLLOUT, limit)) return false;
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) ThrowSystem("connect", error, TFailureKind::kConnect);
  return true;
}

void SetNoDelay(socket_t s) {
  int on = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace sys

void SendAll(socket_t s, const char* data, std::size_t size, Milliseconds limit) {
  while (size > 0) {
    ssize_t sent = ::send(s, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitFor(s, POLLOUT, limit)) throw TFailure(TFailureKind::kStall, "send: peer took nothing within the limit");
      } else if (errno != EINTR) {
        ThrowSystem("send", errno);
      }
      continue;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

std::size_t ReceiveSome(socket_t s, char* buffer, std::size_t capacity, Milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ssize_t received = ::recv(s, buffer, capacity, MSG_DONTWAIT);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!WaitFor(s, POLLIN, std::max(left, Milliseconds(0))))
        throw TFailure(TFailureKind::kStall, "receive: no data within the limit");
    } else if (errno != EINTR) {
      ThrowSystem("recv", errno);
    }
  }
}

void CloseSocket(socket_t s) { ::close(s); }

socket_t ListenLoopback(std::uint16_t& port) {
  TSocket s(::socket(AF_INET, SOCK_STREAM, 0));
  if (!s.IsOpen()) ThrowSystem("socket", errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) ThrowSystem("bind", errno);
  if (::listen(s.get(), 16) != 0) ThrowSystem("listen", errno);
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return s.release();
}

socket_t AcceptConnection(socket_t listener, Milliseconds limit) {
  if (!WaitFor(listener, POLLIN, limit)) return kInvalidSocket;
  socket_t accepted = ::accept(listener, nullptr, nullptr);
  if (accepted < 0) ThrowSystem("accept", errno);
  SetNonBlocking(accepted);
  return accepted;
}

}  // namespace corva::net
