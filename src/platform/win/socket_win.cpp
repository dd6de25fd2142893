/*
 * Runs TCP sockets with time limits on Winsock. Sockets opened or accepted here are made
 * non-blocking: sending and receiving try the call first and wait in select only after
 * WSAEWOULDBLOCK. A client calls StartSockets, OpenSocket, StartConnect and, when that gives
 * false, AwaitConnect; ListenLoopback starts Winsock itself. A limit that runs out gives false
 * from AwaitConnect and kInvalidSocket from AcceptConnection, but a kStall failure from SendAll
 * and ReceiveSome.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/http/socket.h"
#include "platform/http/socket_system.h"
#include "platform/win/system_error.h"

namespace corva::net {
namespace {

// Winsock is started once for the process and never cleaned up: the process ends without
// waiting for a worker that may still hold a socket.
void StartWinsockOnce() {
  // The static is initialised once even when threads race here, and it keeps the result: after a
  // failed start every later call throws too. WSAStartup returns its error code itself.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0)
    throw TFailure(TFailureKind::kSocket, "WSAStartup: " + win::SystemErrorText(static_cast<DWORD>(started)));
}

[[noreturn]] void ThrowSystem(const char* what, int code, TFailureKind kind = TFailureKind::kSocket) {
  throw TFailure(kind, std::string(what) + ": " + win::SystemErrorText(static_cast<DWORD>(code)),
                 static_cast<std::uint32_t>(code));
}

timeval ToTimeval(Milliseconds limit) {
  // A deadline already passed gives a negative limit; as zero it makes select poll once. 1500 ms
  // becomes 1 s and 500000 us.
  limit = std::max(limit, Milliseconds(0));
  timeval value{};
  value.tv_sec = static_cast<long>(limit.count() / 1000);
  value.tv_usec = static_cast<long>(limit.count() % 1000 * 1000);
  return value;
}

enum class Wait { kRead, kWrite, kConnect };

// Waits until s can be read or written, or its connect has completed or failed; false
// when the limit ran out first. Reading waits for readability alone: the exception set
// also holds a socket with urgent data, which a recv does not return.
bool WaitFor(socket_t s, Wait what, Milliseconds limit) {
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  timeval timeout = ToTimeval(limit);
  // Winsock ignores the first argument. It reports a failed connect in the exception set, so
  // without that set a refused connection would look like one still under way until the limit.
  int count = ::select(0, what == Wait::kRead ? &ready : nullptr, what != Wait::kRead ? &ready : nullptr,
                       what == Wait::kConnect ? &failed : nullptr, &timeout);
  if (count == SOCKET_ERROR) ThrowSystem("select", ::WSAGetLastError());
  return count > 0;
}

void SetNonBlocking(socket_t s) {
  u_long nonBlocking = 1;
  ::ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking);
}

int ClampToInt(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

namespace sys {

void StartSockets() { StartWinsockOnce(); }

std::string LookUpErrorText(int status) { return win::SystemErrorText(static_cast<DWORD>(status)); }

socket_t OpenSocket(const TAddress& address) {
  SOCKET s = ::socket(address.family, address.type, address.protocol);
  if (s == INVALID_SOCKET) ThrowSystem("socket", ::WSAGetLastError(), TFailureKind::kConnect);
  SetNonBlocking(s);
  return s;
}

bool StartConnect(socket_t s, const TAddress& address) {
  if (::connect(s, reinterpret_cast<const sockaddr*>(address.sockaddr.data()),
                static_cast<int>(address.sockaddr.size())) == 0)
    return true;
  int code = ::WSAGetLastError();
  if (code != WSAEWOULDBLOCK) ThrowSystem("connect", code, TFailureKind::kConnect);
  return false;
}

bool AwaitConnect(socket_t s, Milliseconds limit) {
  if (!WaitFor(s, Wait::kConnect, limit)) return false;
  // True from the wait means only that the connect is over; SO_ERROR tells whether it succeeded.
  int error = 0;
  int length = sizeof error;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
  if (error != 0) ThrowSystem("connect", error, TFailureKind::kConnect);
  return true;
}

void SetNoDelay(socket_t s) {
  BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace sys

// The limit holds for each wait, not for the whole transfer: it starts anew whenever the send
// would block, so a slow peer that keeps taking data is not cut off.
void SendAll(socket_t s, const char* data, std::size_t size, Milliseconds limit) {
  while (size > 0) {
    int sent = ::send(s, data, ClampToInt(size), 0);
    if (sent == SOCKET_ERROR) {
      int code = ::WSAGetLastError();
      if (code != WSAEWOULDBLOCK) ThrowSystem("send", code);
      if (!WaitFor(s, Wait::kWrite, limit)) throw TFailure(TFailureKind::kStall, "send: peer took nothing within the limit");
      continue;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

std::size_t ReceiveSome(socket_t s, char* buffer, std::size_t capacity, Milliseconds limit) {
  // Take what has arrived first; wait only when nothing has (under Wine every call counts).
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int received = ::recv(s, buffer, ClampToInt(capacity), 0);
    // Zero is passed on too: the peer has closed its side.
    if (received != SOCKET_ERROR) return static_cast<std::size_t>(received);
    int code = ::WSAGetLastError();
    if (code != WSAEWOULDBLOCK) ThrowSystem("recv", code);
    // Worked out anew each round, so a wakeup that yields no data does not extend the limit.
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!WaitFor(s, Wait::kRead, left)) throw TFailure(TFailureKind::kStall, "receive: no data within the limit");
  }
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
  // The port is left at zero, so bind picks a free one, which getsockname then reads back into the
  // same structure in network byte order.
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
  // On a blocking socket a recv with nothing to read would wait past ReceiveSome's limit.
  SetNonBlocking(accepted);
  return accepted;
}

}  // namespace corva::net
