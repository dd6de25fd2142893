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
      : FInner(std::move(inner)), FBuffer(kRecordBufferSize) {
    FContext.reset(::SSL_CTX_new(::TLS_client_method()));
    if (!FContext) throw TTlsError("TLS: " + LastSslError());
    ::SSL_CTX_set_min_proto_version(FContext.get(), TLS1_2_VERSION);
    // The system's roots; SSL_CERT_FILE / SSL_CERT_DIR name others, as for every OpenSSL client.
    ::SSL_CTX_set_default_verify_paths(FContext.get());
    ::SSL_CTX_set_verify(FContext.get(), SSL_VERIFY_PEER, nullptr);
    FSsl.reset(::SSL_new(FContext.get()));
    if (!FSsl) throw TTlsError("TLS: " + LastSslError());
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
      throw TTlsError("TLS: out of memory");
    }
    ::SSL_set_bio(FSsl.get(), FFromPeer, FToPeer);  // the SSL object owns both from here
    ::SSL_set_connect_state(FSsl.get());
    if (Drive([this] { return ::SSL_do_handshake(FSsl.get()); }, limit) <= 0)
      throw TTlsError("TLS handshake: the server closed the connection");
  }

  void SendAll(const char* data, std::size_t size, net::Milliseconds limit) override {
    while (size > 0) {
      int chunk = static_cast<int>(std::min<std::size_t>(size, kRecordBufferSize));
      int written = Drive([&] { return ::SSL_write(FSsl.get(), data, chunk); }, limit);
      if (written <= 0) throw TTlsError("TLS: the server closed the connection");
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  std::size_t ReceiveSome(char* buffer, std::size_t capacity, net::Milliseconds limit) override {
    if (FClosed) return 0;
    int chunk = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
    int received = Drive([&] { return ::SSL_read(FSsl.get(), buffer, chunk); }, limit);
    if (received <= 0) FClosed = true;
    return received > 0 ? static_cast<std::size_t>(received) : 0;
  }

 private:
  // Runs `step` until it succeeds, moving records to and from the peer; all its waits for
  // the peer together last no longer than `limit`. Returns its result, or 0 when the peer
  // has closed the stream.
  template <typename TStep>
  int Drive(TStep step, net::Milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
      ::ERR_clear_error();
      int result = step();
      int error = ::SSL_get_error(FSsl.get(), result);
      const bool fatal = result <= 0 && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_ZERO_RETURN;
      if (!fatal) SendPending(limit);
      if (result > 0) return result;
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (fatal) {
        long verify = ::SSL_get_verify_result(FSsl.get());
        if (verify != X509_V_OK)
          throw TTlsError(std::string("TLS certificate: ") + ::X509_verify_cert_error_string(verify));
        throw TTlsError("TLS: " + LastSslError());
      }
      const auto left = std::chrono::ceil<net::Milliseconds>(deadline - Clock::now());
      std::size_t received = FInner->ReceiveSome(FBuffer.data(), FBuffer.size(), std::max(left, net::Milliseconds(0)));
      if (received == 0) return 0;
      ::BIO_write(FFromPeer, FBuffer.data(), static_cast<int>(received));
    }
  }

  void SendPending(net::Milliseconds limit) {
    for (;;) {
      int pending = ::BIO_read(FToPeer, FBuffer.data(), static_cast<int>(FBuffer.size()));
      if (pending <= 0) return;
      FInner->SendAll(FBuffer.data(), static_cast<std::size_t>(pending), limit);
    }
  }

  std::unique_ptr<TTransport> FInner;
  std::unique_ptr<SSL_CTX, SslContextDeleter> FContext;
  std::unique_ptr<SSL, SslDeleter> FSsl;
  BIO* FFromPeer = nullptr;  // owned by FSsl
  BIO* FToPeer = nullptr;    // owned by FSsl
  std::vector<char> FBuffer;
  bool FClosed = false;
};

}  // namespace

std::unique_ptr<TTransport> StartTls(std::unique_ptr<TTransport> inner, const std::string& host,
                                     net::Milliseconds limit) {
  return std::make_unique<TOpenSslTransport>(std::move(inner), host, limit);
}

}  // namespace corva::http
