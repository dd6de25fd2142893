// Winsock specifics behind socket.h.

#include <winsock2.h>

#include <gtest/gtest.h>

#include "platform/http/socket.h"
#include "support/transfer_failure.h"

namespace corva::net {
namespace {

using namespace std::chrono_literals;

// Urgent data marks a socket in select's exception set, yet a recv does not return it: a
// receive that took that for readiness would wait for normal data without a limit.
TEST(SocketWinTest, UrgentByteDoesNotMakeAReceiveWaitForEver) {
  std::uint16_t port = 0;
  TSocket listener(ListenLoopback(port));
  TSocket client(ConnectTcp("127.0.0.1", port, 5s));
  TSocket server(AcceptConnection(listener.get(), 5s));
  ASSERT_TRUE(server.IsOpen());
  ASSERT_EQ(::send(server.get(), "!", 1, MSG_OOB), 1);
  char buffer[16];
  EXPECT_EQ(test::FailureOf([&] { ReceiveSome(client.get(), buffer, sizeof buffer, 300ms); }), TFailureKind::kStall);
}

}  // namespace
}  // namespace corva::net
