#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/http/socket.h"

namespace corva::net {
namespace {

[[noreturn]] void ThrowSystem(const char* what, int code) {
  throw TNetError(std::string(what) + ": " + std::strerror(code));
}

// Waits for `events` on s; false when the limit ran out first.
bool WaitFor(socket_t s, short events, Milliseconds limit) {
  pollfd entry{s, events, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) ThrowSystem("poll", errno);
  }
}

void SetBlocking(socket_t s, bool blocking) {
  int flags = ::fcntl(s, F_GETFL, 0);
  ::fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

socket_t ConnectOne(const addrinfo& address, Milliseconds limit) {
  TSocket s(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
  if (!s.IsOpen()) ThrowSystem("socket", errno);
  SetBlocking(s.get(), false);
  if (::connect(s.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) ThrowSystem("connect", errno);
    if (!WaitFor(s.get(), POLLOUT, limit)) throw TNetError("connect: no answer within the stall limit");
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) ThrowSystem("connect", error);
  }
  SetBlocking(s.get(), true);
  int on = 1;
  ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return s.release();
}

}  // namespace

socket_t ConnectTcp(const std::string& host, std::uint16_t port, Milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) throw TNetError("name lookup of " + host + ": " + ::gai_strerror(status));
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  std::string lastError = "no address";
  for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
    try {
      return ConnectOne(*address, limit);
    } catch (const TNetError& e) {
      lastError = e.what();
    }
  }
  throw TNetError(lastError);
}

void SendAll(socket_t s, const char* data, std::size_t size, Milliseconds limit) {
  while (size > 0) {
    if (!WaitFor(s, POLLOUT, limit)) throw TNetError("send: peer took nothing within the limit");
    ssize_t sent = ::send(s, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ThrowSystem("send", errno);
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

std::size_t ReceiveSome(socket_t s, char* buffer, std::size_t capacity, Milliseconds limit) {
  // Take what has arrived first; wait only when nothing has (one call per block, not two).
  for (;;) {
    ssize_t received = ::recv(s, buffer, capacity, MSG_DONTWAIT);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(s, POLLIN, limit)) throw TNetError("receive: no data within the stall limit");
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
  return accepted;
}

}  // namespace corva::net
