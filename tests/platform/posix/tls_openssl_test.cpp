// The HTTP client over TLS against a loopback TLS server (OpenSSL), with certificates made
// for the run by tests/support/make_test_certs.sh: a trusted one for localhost, one for
// another host, a self-signed one; redirects between http and https; how the server ends
// the stream (close_notify or a cut).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_client.h"
#include "support/scripted_server.h"
#include "support/string_sink.h"
#include "support/transfer_failure.h"

namespace corva::http {
namespace {

using namespace std::chrono_literals;
using test::PatternBytes;
using test::ResponseHead;
using test::ResponseWithBody;
using test::SendBytes;
using test::TScriptedServer;
namespace stdfs = std::filesystem;

constexpr auto kServerLimit = 10s;

// How the server ends the stream after its response.
enum class TEnding {
  kCloseNotify,         // its close_notify, then it closes the connection
  kCloseNotifyAndWait,  // its close_notify, then it waits for the client's before closing
  kCut,                 // it closes the connection without close_notify
};

// Serves one response over TLS to each of up to `connections` clients, with the given
// certificate; the handshake may fail, which is what several tests are about.
class TTlsServer {
 public:
  TTlsServer(const stdfs::path& certificate, const stdfs::path& key, std::string response, int connections = 1,
             TEnding ending = TEnding::kCloseNotify)
      : FResponse(std::move(response)), FEnding(ending) {
    FContext.reset(::SSL_CTX_new(::TLS_server_method()));
    ::SSL_CTX_use_certificate_chain_file(FContext.get(), certificate.c_str());
    ::SSL_CTX_use_PrivateKey_file(FContext.get(), key.c_str(), SSL_FILETYPE_PEM);
    FListener.reset(net::ListenLoopback(FPort));
    FThread = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) {
        net::TSocket client(net::AcceptConnection(FListener.get(), kServerLimit));
        if (!client.IsOpen()) return;
        Serve(client.get());
      }
    });
  }
  ~TTlsServer() { Wait(); }

  // Until every connection has been served.
  void Wait() {
    if (FThread.joinable()) FThread.join();
  }

  std::string Url(const std::string& target) const { return "https://localhost:" + std::to_string(FPort) + target; }
  std::vector<std::string> Requests() {
    std::lock_guard lock(FMutex);
    return FRequests;
  }
  // Whether the client's close_notify answered the server's (TEnding::kCloseNotifyAndWait).
  bool ClientAnswered() {
    std::lock_guard lock(FMutex);
    return FClientAnswered;
  }

 private:
  struct SslContextDeleter {
    void operator()(SSL_CTX* context) const { ::SSL_CTX_free(context); }
  };
  struct SslDeleter {
    void operator()(SSL* ssl) const { ::SSL_free(ssl); }
  };

  void Serve(net::socket_t socket) {
    // Accepted sockets come non-blocking; this server reads with a plain time-out instead.
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL, 0) & ~O_NONBLOCK);
    timeval timeout{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::unique_ptr<SSL, SslDeleter> ssl(::SSL_new(FContext.get()));
    ::SSL_set_fd(ssl.get(), socket);
    if (::SSL_accept(ssl.get()) != 1) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int received = ::SSL_read(ssl.get(), buffer, sizeof buffer);
      if (received <= 0) return;
      request.append(buffer, static_cast<std::size_t>(received));
    }
    {
      std::lock_guard lock(FMutex);
      FRequests.push_back(request);
    }
    ::SSL_write(ssl.get(), FResponse.data(), static_cast<int>(FResponse.size()));
    if (FEnding == TEnding::kCut) return;
    // Sends ours; a second call waits (bounded by the receive time-out) for the client's.
    if (::SSL_shutdown(ssl.get()) == 0 && FEnding == TEnding::kCloseNotifyAndWait) {
      const bool answered = ::SSL_shutdown(ssl.get()) == 1;
      std::lock_guard lock(FMutex);
      FClientAnswered = answered;
    }
  }

  std::string FResponse;
  TEnding FEnding;
  std::unique_ptr<SSL_CTX, SslContextDeleter> FContext;
  std::uint16_t FPort = 0;
  net::TSocket FListener;
  std::mutex FMutex;
  std::vector<std::string> FRequests;
  bool FClientAnswered = false;
  std::thread FThread;
};

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = stdfs::temp_directory_path() / "corva_tls_test_certs";
    stdfs::remove_all(certificates_);
    stdfs::create_directories(certificates_);
    std::string command = std::string(CORVA_TEST_SUPPORT_DIR) + "/make_test_certs.sh " + certificates_.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The test CA stands in for the system's roots, as OpenSSL allows every client.
    ::setenv("SSL_CERT_FILE", (certificates_ / "ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    stdfs::remove_all(certificates_);
  }

  static stdfs::path Pem(const std::string& name) { return certificates_ / (name + ".pem"); }
  static stdfs::path Key(const std::string& name) { return certificates_ / (name + ".key"); }

  static stdfs::path certificates_;
  THttpClient client_;
  test::StringBodySink sink_;
};

stdfs::path TlsTest::certificates_;

TEST_F(TlsTest, DownloadsFromATrustedServer) {
  const std::string body(100000, 'b');
  TTlsServer server(Pem("localhost"), Key("localhost"), ResponseWithBody(200, body));
  client_.Get(server.Url("/p.zip"), sink_);
  EXPECT_EQ(sink_.text, body);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].substr(0, server.Requests()[0].find("Accept")),
            "GET /p.zip HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + server.Url("").substr(8) + "\r\n");
}

TEST_F(TlsTest, RefusesCertificatesItCannotTrustForTheHost) {
  for (const char* certificate : {"self-signed", "other-host"}) {
    SCOPED_TRACE(certificate);
    TTlsServer server(Pem(certificate), Key(certificate), ResponseWithBody(200, "x"));
    THttpClient client;
    EXPECT_EQ(test::FailureOf([&] { client.Get(server.Url("/p.zip"), sink_); }), TFailureKind::kCertificate);
    EXPECT_TRUE(server.Requests().empty());
  }
}

TEST_F(TlsTest, FollowsARedirectFromHttpToHttps) {
  TTlsServer secure(Pem("localhost"), Key("localhost"), ResponseWithBody(200, "package"));
  TScriptedServer plain({SendBytes(ResponseWithBody(301, "", {"Location: " + secure.Url("/p.zip")}))});
  client_.Get(plain.Url("/p.zip"), sink_);
  EXPECT_EQ(sink_.text, "package");
}

TEST_F(TlsTest, RefusesARedirectFromHttpsToHttp) {
  TScriptedServer plain({SendBytes(ResponseWithBody(200, "x"))}, 2s);
  TTlsServer secure(Pem("localhost"), Key("localhost"),
                    ResponseWithBody(302, "", {"Location: " + plain.Url("/p.zip")}));
  EXPECT_EQ(test::FailureOf([&] { client_.Get(secure.Url("/p.zip"), sink_); }), TFailureKind::kRedirectRefused);
  EXPECT_TRUE(plain.Requests().empty());
}

struct TEndingCase {
  const char* name;
  std::string response;
  TEnding ending;
  std::optional<TFailureKind> failure;  // nullopt: the body arrives whole
  std::string body;
};

// Only the server's close_notify ends a TLS stream: a cut is a failed transfer, whatever
// the framing, since anyone on the path can cut a connection.
TEST_F(TlsTest, OnlyCloseNotifyEndsTheStream) {
  const std::string body = PatternBytes(100000);
  const std::string untilClose = ResponseHead(200) + body;
  const std::vector<TEndingCase> cases = {
      {"read to the close_notify", untilClose, TEnding::kCloseNotify, std::nullopt, body},
      // The server keeps its socket open until our close_notify: the body ends at its own.
      {"close_notify, waiting for ours", untilClose, TEnding::kCloseNotifyAndWait, std::nullopt, body},
      {"read to the close, cut", untilClose, TEnding::kCut, TFailureKind::kTlsCut, ""},
      {"announced length, cut before its end", ResponseHead(200, {"Content-Length: 200000"}) + body, TEnding::kCut,
       TFailureKind::kTlsCut, ""},
      {"chunked, cut inside a chunk", ResponseHead(200, {"Transfer-Encoding: chunked"}) + "30d40\r\n" + body,
       TEnding::kCut, TFailureKind::kTlsCut, ""},
      // The framing ends the body before the cut: nothing is read past it.
      {"announced length, cut after its end", ResponseWithBody(200, body), TEnding::kCut, std::nullopt, body},
  };
  for (const TEndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTlsServer server(Pem("localhost"), Key("localhost"), c.response, 1, c.ending);
    THttpClient client;
    client.StallLimit = 3s;  // the waiting server would otherwise hold a client that waits past it
    test::StringBodySink sink;
    EXPECT_EQ(test::FailureOf([&] { client.Get(server.Url("/p.zip"), sink); }), c.failure);
    if (!c.failure) {
      EXPECT_EQ(sink.text, c.body);
    }
    server.Wait();
    EXPECT_EQ(server.ClientAnswered(), c.ending == TEnding::kCloseNotifyAndWait);
  }
}

}  // namespace
}  // namespace corva::http
