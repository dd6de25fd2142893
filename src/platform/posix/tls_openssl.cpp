// TLS over OpenSSL for the host build. The TLS engine works on memory buffers and this
// file moves its records through the inner transport, so the same bounded waits apply as
// for plain HTTP and a tunnel through a proxy carries TLS like a socket does.

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/http/transport.h"

namespace corva::http {
namespace {


// Records are at most 16 KiB of payload plus overhead.
constexpr std::size_t kRecordBufferSize = 17 * 1024;

using Clock = std::chrono::steady_clock;

net::Milliseconds Left(Clock::time_point deadline) {
  return std::max(std::chrono::ceil<net::Milliseconds>(deadline - Clock::now()), net::Milliseconds(0));
}

struct SslContextDeleter {
  void operator()(SSL_CTX* context) const { ::SSL_CTX_free(context); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { ::SSL_free(ssl); }
};

std::string LastSslError() {
  unsigned long code = ::ERR_get_error();
  if (code == 0) return "no details";
  char text[256];
  ::ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

class TOpenSslTransport final : public TTransport {
 public:
  TOpenSslTransport(std::unique_ptr<TTransport> inner, const std::string& host, net::Milliseconds limit)
      : FInner(std::move(inner)), FHandshakeLimit(limit), FBuffer(kRecordBufferSize) {
    FContext.reset(::SSL_CTX_new(::TLS_client_method()));
    if (!FContext) throw TFailure(TFailureKind::kTlsHandshake, "TLS: " + LastSslError());
    ::SSL_CTX_set_min_proto_version(FContext.get(), TLS1_2_VERSION);
    // The system's roots; SSL_CERT_FILE / SSL_CERT_DIR name others, as for every OpenSSL client.
    ::SSL_CTX_set_default_verify_paths(FContext.get());
    ::SSL_CTX_set_verify(FContext.get(), SSL_VERIFY_PEER, nullptr);
    FSsl.reset(::SSL_new(FContext.get()));
    if (!FSsl) throw TFailure(TFailureKind::kTlsHandshake, "TLS: " + LastSslError());
    X509_VERIFY_PARAM* verify = ::SSL_get0_param(FSsl.get());
    if (IsIpLiteral(host)) {
      ::X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str());
    } else {
      ::SSL_set_tlsext_host_name(FSsl.get(), host.c_str());
      ::X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      ::X509_VERIFY_PARAM_set1_host(verify, host.c_str(), host.size());
    }
    FFromPeer = ::BIO_new(::BIO_s_mem());
    FToPeer = ::BIO_new(::BIO_s_mem());
    if (!FFromPeer || !FToPeer) {
      ::BIO_free(FFromPeer);
      ::BIO_free(FToPeer);
      throw TFailure(TFailureKind::kTlsHandshake, "TLS: out of memory");
    }
    ::SSL_set_bio(FSsl.get(), FFromPeer, FToPeer);  // the SSL object owns both from here
    ::SSL_set_connect_state(FSsl.get());
    if (Drive([this] { return ::SSL_do_handshake(FSsl.get()); }, limit) <= 0)
      throw TFailure(TFailureKind::kTlsHandshake, "TLS handshake: the server closed the connection");
    FConnected = true;
  }

  void SendAll(const char* data, std::size_t size, net::Milliseconds limit) override {
    while (size > 0) {
      if (!FInner) throw TFailure(TFailureKind::kTls, "TLS: the connection is closed");
      int chunk = static_cast<int>(std::min<std::size_t>(size, kRecordBufferSize));
      int written = Drive([&] { return ::SSL_write(FSsl.get(), data, chunk); }, limit);
      if (written <= 0) throw TFailure(TFailureKind::kTls, "TLS: the server closed the connection");
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  std::size_t ReceiveSome(char* buffer, std::size_t capacity, net::Milliseconds limit) override {
    if (!FInner) return 0;
    int chunk = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
    int received = Drive([&] { return ::SSL_read(FSsl.get(), buffer, chunk); }, limit);
    return received > 0 ? static_cast<std::size_t>(received) : 0;
  }

 private:
  // Runs `step` until it succeeds, moving records to and from the peer; all its waits for
  // the peer together last no longer than `limit`, or than a whole handshake limit once
  // the server starts a handshake of its own. Returns its result, or 0 once the server's
  // close_notify has been answered and the connection closed.
  template <typename TStep>
  int Drive(TStep step, net::Milliseconds limit) {
    Clock::time_point deadline = Clock::now() + limit;
    bool renegotiating = false;
    try {
      for (bool first = true;; first = false) {
        ::ERR_clear_error();
        int result = step();
        int error = ::SSL_get_error(FSsl.get(), result);
        if (FConnected && !renegotiating && ::SSL_in_init(FSsl.get())) {
          renegotiating = true;
          deadline = Clock::now() + FHandshakeLimit;
        }
        if (result > 0 || error == SSL_ERROR_WANT_READ) SendPending(renegotiating ? FHandshakeLimit : limit);
        if (result > 0) return result;
        if (error == SSL_ERROR_ZERO_RETURN) {
          AnswerCloseNotify(limit);
          return 0;
        }
        if (error != SSL_ERROR_WANT_READ) ThrowFailure();
        // Records without data (empty ones, tickets) count against the same deadline.
        if (!first && Clock::now() >= deadline) throw TFailure(TFailureKind::kStall, "TLS: no data within the limit");
        ReceiveRecords(deadline);
      }
    } catch (const TFailure& e) {
      if (e.Kind() != TFailureKind::kStall) throw;
      // A renegotiation cut off half way would leave the stream unusable.
      if (renegotiating) throw TFailure(TFailureKind::kTls, "TLS renegotiation: not finished within the time limit");
      throw;
    }
  }

  // Moves what the peer sends next into the TLS engine.
  void ReceiveRecords(Clock::time_point deadline) {
    std::size_t received = FInner->ReceiveSome(FBuffer.data(), FBuffer.size(), Left(deadline));
    if (received == 0) {
      if (Handshaking()) throw TFailure(TFailureKind::kTlsHandshake, "TLS handshake: the server closed the connection");
      throw TFailure(TFailureKind::kTlsCut, "TLS: the server closed the connection without close_notify");
    }
    ::BIO_write(FFromPeer, FBuffer.data(), static_cast<int>(received));
  }

  [[noreturn]] void ThrowFailure() {
    long verify = ::SSL_get_verify_result(FSsl.get());
    if (verify != X509_V_OK)
      throw TFailure(TFailureKind::kCertificate,
                      std::string("TLS certificate: ") + ::X509_verify_cert_error_string(verify));
    throw TFailure(Handshaking() ? TFailureKind::kTlsHandshake : TFailureKind::kTls, "TLS: " + LastSslError());
  }

  // The first handshake, or one the server started later.
  bool Handshaking() const { return !FConnected || ::SSL_in_init(FSsl.get()); }

  // Ours answers the server's close_notify, then the connection closes. The server may be
  // gone already: failing to send ours does not fail a transfer that ended cleanly.
  void AnswerCloseNotify(net::Milliseconds limit) {
    ::SSL_shutdown(FSsl.get());
    try {
      SendPending(limit);
    } catch (const TFailure&) {
    }
    FInner.reset();
  }

  void SendPending(net::Milliseconds limit) {
    for (;;) {
      int pending = ::BIO_read(FToPeer, FBuffer.data(), static_cast<int>(FBuffer.size()));
      if (pending <= 0) return;
      FInner->SendAll(FBuffer.data(), static_cast<std::size_t>(pending), limit);
    }
  }

  std::unique_ptr<TTransport> FInner;  // null once the stream has ended cleanly
  const net::Milliseconds FHandshakeLimit;
  std::unique_ptr<SSL_CTX, SslContextDeleter> FContext;
  std::unique_ptr<SSL, SslDeleter> FSsl;
  BIO* FFromPeer = nullptr;  // owned by FSsl
  BIO* FToPeer = nullptr;    // owned by FSsl
  std::vector<char> FBuffer;
  bool FConnected = false;  // the first handshake is done
};

}  // namespace

std::unique_ptr<TTransport> StartTls(std::unique_ptr<TTransport> inner, const std::string& host,
                                     net::Milliseconds limit) {
  return std::make_unique<TOpenSslTransport>(std::move(inner), host, limit);
}

}  // namespace corva::http
