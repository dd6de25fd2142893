#include "support/scripted_server.h"

namespace corva::test {
namespace {

constexpr std::chrono::milliseconds kSendLimit{5000};
constexpr std::chrono::milliseconds kRequestLimit{5000};
constexpr std::chrono::milliseconds kPollSlice{20};
constexpr std::size_t kMaxRequestHead = 64 * 1024;

// The request head up to its empty line; empty when the client sent none in time.
std::string ReadRequestHead(net::socket_t socket) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    std::size_t received = net::ReceiveSome(socket, buffer, sizeof buffer, kRequestLimit);
    if (received == 0) break;
    head.append(buffer, received);
  }
  return head;
}

}  // namespace

void TServerConnection::Send(std::string_view bytes) { net::SendAll(FSocket, bytes.data(), bytes.size(), kSendLimit); }

void TServerConnection::Pause(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (!FStopping.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(kPollSlice / 4);
}

TScriptedServer::TScriptedServer(std::vector<TConnectionScript> scripts, std::chrono::milliseconds lifetime) {
  FListener.reset(net::ListenLoopback(FPort));
  FThread = std::thread(&TScriptedServer::Serve, this, std::move(scripts), lifetime);
}

TScriptedServer::~TScriptedServer() {
  FStopping.store(true);
  FThread.join();
}

std::string TScriptedServer::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + std::string(target);
}

std::vector<std::string> TScriptedServer::Requests() const {
  std::lock_guard lock(FRequestsMutex);
  return FRequests;
}

void TScriptedServer::Serve(std::vector<TConnectionScript> scripts, std::chrono::milliseconds lifetime) {
  const auto deadline = std::chrono::steady_clock::now() + lifetime;
  for (TConnectionScript& script : scripts) {
    net::TSocket client;
    while (!client.IsOpen() && !FStopping.load() && std::chrono::steady_clock::now() < deadline)
      client.reset(net::AcceptConnection(FListener.get(), kPollSlice));
    if (!client.IsOpen()) break;
    try {
      std::string request = ReadRequestHead(client.get());
      {
        std::lock_guard lock(FRequestsMutex);
        FRequests.push_back(request);
      }
      TServerConnection connection(client.get(), std::move(request), FStopping);
      script(connection);
    } catch (const TFailure&) {
      // The client went away: that is part of what many tests provoke.
    }
  }
  FListener.reset();
}

TConnectionScript SendBytes(std::string bytes) {
  return [bytes = std::move(bytes)](TServerConnection& connection) { connection.Send(bytes); };
}

std::string ResponseHead(int status, const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const std::string& header : headers) head += header + "\r\n";
  return head + "\r\n";
}

std::string ResponseWithBody(int status, std::string_view body, std::vector<std::string> headers) {
  headers.push_back("Content-Length: " + std::to_string(body.size()));
  return ResponseHead(status, headers) + std::string(body);
}

std::string PatternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

}  // namespace corva::test
