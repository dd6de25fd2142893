#pragma once

// A loopback HTTP server for tests: it listens on 127.0.0.1 only, serves one script per
// accepted connection, in order, and accepts nothing once the scripts are used up or its
// lifetime is over. Each script gets the request head it received and sends whatever
// bytes the test wants, well-formed or not; the connection closes when the script returns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/socket.h"

namespace corva::test {

class TServerConnection {
 public:
  TServerConnection(net::socket_t socket, std::string request, const std::atomic<bool>& stopping)
      : FSocket(socket), FRequest(std::move(request)), FStopping(stopping) {}

  const std::string& Request() const { return FRequest; }
  // Throws TFailure when the client has gone or takes nothing for a few seconds.
  void Send(std::string_view bytes);
  // Waits, but no longer than until the server stops.
  void Pause(std::chrono::milliseconds duration);

 private:
  net::socket_t FSocket;
  std::string FRequest;
  const std::atomic<bool>& FStopping;
};

using TConnectionScript = std::function<void(TServerConnection&)>;

class TScriptedServer {
 public:
  explicit TScriptedServer(std::vector<TConnectionScript> scripts,
                           std::chrono::milliseconds lifetime = std::chrono::seconds(30));
  TScriptedServer(const TScriptedServer&) = delete;
  TScriptedServer& operator=(const TScriptedServer&) = delete;
  // Stops accepting, cuts short any pause and waits for the serving thread.
  ~TScriptedServer();

  std::uint16_t Port() const { return FPort; }
  // "http://127.0.0.1:<port>" followed by `target`.
  std::string Url(std::string_view target) const;
  // The request heads received so far, in order.
  std::vector<std::string> Requests() const;

 private:
  void Serve(std::vector<TConnectionScript> scripts, std::chrono::milliseconds lifetime);

  std::uint16_t FPort = 0;
  net::TSocket FListener;
  std::atomic<bool> FStopping{false};
  mutable std::mutex FRequestsMutex;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

// A script that sends `bytes` at once.
TConnectionScript SendBytes(std::string bytes);
// A response head with the status line and the given header lines ("Name: value").
std::string ResponseHead(int status, const std::vector<std::string>& headers = {});
// A complete response with a Content-Length.
std::string ResponseWithBody(int status, std::string_view body, std::vector<std::string> headers = {});
// `size` bytes of a repeating pattern, so that misplaced bytes show.
std::string PatternBytes(std::size_t size);

}  // namespace corva::test
