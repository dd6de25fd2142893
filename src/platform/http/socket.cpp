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
#include "platform/thread.h"

namespace corva::net {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// One getaddrinfo, shared by the thread that asks and the caller: a name server that does
// not answer holds the call for as long as the system's resolver waits, so the caller gives
// up at its own limit and leaves the answer to that thread.
struct TLookup {
  std::string host;
  std::string port;
  int status = 0;
  std::unique_ptr<addrinfo, AddrInfoDeleter> found;
};

std::vector<sys::TAddress> ResolveTcp(const std::string& host, std::uint16_t port, Milliseconds limit) {
  sys::StartSockets();
  // Not make_shared, which links the library's shared_ptr object (docs/ARCHITECTURE.md, "Size").
  const std::shared_ptr<TLookup> lookup(new TLookup{host, std::to_string(port), 0, nullptr});
  const bool answered = RunWithin(
      [lookup] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        lookup->status = ::getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &hints, &found);
        lookup->found.reset(found);
      },
      limit);
  if (!answered) throw TFailure(TFailureKind::kNameLookup, "name lookup of " + host + ": no answer within the time limit");
  if (lookup->status != 0)
    throw TFailure(TFailureKind::kNameLookup, "name lookup of " + host + ": " + sys::LookUpErrorText(lookup->status));
  std::vector<sys::TAddress> addresses;
  for (const addrinfo* a = lookup->found.get(); a != nullptr; a = a->ai_next) {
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
  for (const sys::TAddress& address : ResolveTcp(host, port, limit)) {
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
