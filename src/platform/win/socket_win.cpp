#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/http/socket.h"
#include "platform/win/system_error.h"

namespace corva::net {
namespace {

// Winsock is started once for the process and never cleaned up: the process ends without
// waiting for a worker that may still hold a socket.
void StartWinsockOnce() {
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw TNetError("WSAStartup: " + win::SystemErrorText(static_cast<DWORD>(started)));
}

[[noreturn]] void ThrowSystem(const char* what, int code) {
  throw TNetError(std::string(what) + ": " + win::SystemErrorText(static_cast<DWORD>(code)));
}

timeval ToTimeval(Milliseconds limit) {
  timeval value{};
  value.tv_sec = static_cast<long>(limit.count() / 1000);
  value.tv_usec = static_cast<long>(limit.count() % 1000 * 1000);
  return value;
}

enum class Wait { kRead, kWrite };

// Waits until s can be read or written; false when the limit ran out first.
bool WaitFor(socket_t s, Wait what, Milliseconds limit) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval timeout = ToTimeval(limit);
  int count =
      ::select(0, what == Wait::kRead ? &ready : nullptr, what == Wait::kWrite ? &ready : nullptr, &failed, &timeout);
  if (count == SOCKET_ERROR) ThrowSystem("select", ::WSAGetLastError());
  return count > 0;
}

void SetBlocking(socket_t s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  ::ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);
}

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

socket_t ConnectOne(const addrinfo& address, Milliseconds limit) {
  TSocket s(::socket(address.ai_family, address.ai_socktype, address.ai_protocol));
  if (!s.IsOpen()) ThrowSystem("socket", ::WSAGetLastError());
  SetBlocking(s.get(), false);
  if (::connect(s.get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
    int code = ::WSAGetLastError();
    if (code != WSAEWOULDBLOCK) ThrowSystem("connect", code);
    if (!WaitFor(s.get(), Wait::kWrite, limit)) throw TNetError("connect: no answer within the stall limit");
    int error = 0;
    int length = sizeof error;
    ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    if (error != 0) ThrowSystem("connect", error);
  }
  SetBlocking(s.get(), true);
  BOOL on = TRUE;
  ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return s.release();
}

int ClampToInt(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

socket_t ConnectTcp(const std::string& host, std::uint16_t port, Milliseconds limit) {
  StartWinsockOnce();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) ThrowSystem(("name lookup of " + host).c_str(), status);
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
    if (!WaitFor(s, Wait::kWrite, limit)) throw TNetError("send: peer took nothing within the limit");
    int sent = ::send(s, data, ClampToInt(size), 0);
    if (sent == SOCKET_ERROR) ThrowSystem("send", ::WSAGetLastError());
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

std::size_t ReceiveSome(socket_t s, char* buffer, std::size_t capacity, Milliseconds limit) {
  if (!WaitFor(s, Wait::kRead, limit)) throw TNetError("receive: no data within the stall limit");
  int received = ::recv(s, buffer, ClampToInt(capacity), 0);
  if (received == SOCKET_ERROR) ThrowSystem("recv", ::WSAGetLastError());
  return static_cast<std::size_t>(received);
}

void CloseSocket(socket_t s) { ::closesocket(s); }

socket_t ListenLoopback(std::uint16_t& port) {
  StartWinsockOnce();
  TSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!s.IsOpen()) ThrowSystem("socket", ::WSAGetLastError());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), length) == SOCKET_ERROR)
    ThrowSystem("bind", ::WSAGetLastError());
  if (::listen(s.get(), 16) == SOCKET_ERROR) ThrowSystem("listen", ::WSAGetLastError());
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return s.release();
}

socket_t AcceptConnection(socket_t listener, Milliseconds limit) {
  if (!WaitFor(listener, Wait::kRead, limit)) return kInvalidSocket;
  SOCKET accepted = ::accept(listener, nullptr, nullptr);
  if (accepted == INVALID_SOCKET) ThrowSystem("accept", ::WSAGetLastError());
  return accepted;
}

}  // namespace corva::net
