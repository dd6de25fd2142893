/*
 * Connects to a host by name: ConnectTcp takes the addresses from ResolveTcp in the resolver's
 * order and tries each with ConnectOne until one succeeds. The socket returned belongs to the
 * caller, who has to close it; when no address works, the last failure is the one thrown.
 */
#include "platform/http/socket.h"

// getaddrinfo is the same call in Winsock and POSIX; only its error text differs.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <memory>
#include <vector>

#include "platform/http/socket_system.h"

namespace corva::net {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::vector<sys::TAddress> ResolveTcp(const std::string& host, std::uint16_t port) {
  sys::StartSockets();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0)
    throw TFailure(TFailureKind::kNameLookup, "name lookup of " + host + ": " + sys::LookUpErrorText(status));
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  std::vector<sys::TAddress> addresses;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    // The address bytes are copied because the list they sit in is freed on return.
    addresses.push_back({a->ai_family, a->ai_socktype, a->ai_protocol,
                         std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
  }
  return addresses;
}

socket_t ConnectOne(const sys::TAddress& address, Milliseconds limit) {
  // Held in a TSocket so that a failed connect closes it; release() hands it out on success.
  TSocket s(sys::OpenSocket(address));
  if (!sys::StartConnect(s.get(), address) && !sys::AwaitConnect(s.get(), limit))
    throw TFailure(TFailureKind::kStall, "connect: no answer within the stall limit");
  sys::SetNoDelay(s.get());
  return s.release();
}

}  // namespace

socket_t ConnectTcp(const std::string& host, std::uint16_t port, Milliseconds limit) {
  TFailureKind lastKind = TFailureKind::kConnect;
  std::string lastError = "no address";
  std::uint32_t lastCode = 0;
  // The limit applies to each address: three silent ones at 5 seconds each take 15.
  for (const sys::TAddress& address : ResolveTcp(host, port)) {
    try {
      return ConnectOne(address, limit);
    } catch (const TFailure& e) {
      lastKind = e.Kind();
      lastError = e.what();
      lastCode = e.SystemCode();
    }
  }
  throw TFailure(lastKind, lastError, lastCode);
}

}  // namespace corva::net
