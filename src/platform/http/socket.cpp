#include "platform/http/socket.h"

#include "platform/http/socket_system.h"

namespace corva::net {
namespace {

socket_t ConnectOne(const sys::TAddress& address, Milliseconds limit) {
  TSocket s(sys::OpenSocket(address));
  if (!sys::StartConnect(s.get(), address) && !sys::AwaitConnect(s.get(), limit))
    throw TNetTimeout("connect: no answer within the stall limit");
  sys::SetNoDelay(s.get());
  return s.release();
}

}  // namespace

socket_t ConnectTcp(const std::string& host, std::uint16_t port, Milliseconds limit) {
  std::string lastError = "no address";
  for (const sys::TAddress& address : sys::ResolveTcp(host, port)) {
    try {
      return ConnectOne(address, limit);
    } catch (const TNetError& e) {
      lastError = e.what();
    }
  }
  throw TNetError(lastError);
}

}  // namespace corva::net
