// TLS over Schannel, the system's own TLS: no library of ours in the program. Schannel
// works on buffers and this file moves its records through the inner transport, so the
// same bounded waits apply as for plain HTTP and a tunnel through a proxy carries TLS like
// a socket does. The certificate is checked here, after the handshake, against the
// system's roots and the host name: no setting turns that off.

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // declares SCH_CREDENTIALS
#include <windows.h>
#include <winternl.h>  // UNICODE_STRING, which schannel.h uses
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/http/transport.h"
#include "platform/win/ansi.h"
#include "platform/win/handles.h"
#include "platform/win/system_error.h"

namespace corva::http {
namespace {


// Encrypted bytes asked of the inner transport at a time: many records at once when they
// are there, since every socket call costs far more under Wine than decrypting a record.
constexpr std::size_t kReceiveSize = 256 * 1024;
// The content type of an alert record, in the record's header (visible up to TLS 1.2).
constexpr unsigned char kAlertRecord = 21;

using Clock = std::chrono::steady_clock;

// What is left until `deadline`: one ReceiveSome waits no longer than its limit in all,
// however many pieces of a record arrive meanwhile.
net::Milliseconds Left(Clock::time_point deadline) {
  return std::max(std::chrono::ceil<net::Milliseconds>(deadline - Clock::now()), net::Milliseconds(0));
}

[[noreturn]] void ThrowTls(TFailureKind kind, const char* what, SECURITY_STATUS status) {
  throw TFailure(kind, std::string(what) + ": " + win::SystemErrorText(static_cast<DWORD>(status)),
                 static_cast<std::uint32_t>(status));
}

constexpr DWORD kOldProtocols =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// TLS 1.2 and newer. Systems before Windows 10 1809 know only the older SCHANNEL_CRED,
// which cannot offer TLS 1.3.
void AcquireCredentials(win::UniqueCredentials& credentials) {
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = kOldProtocols;
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = kCredentialFlags;
  current.cTlsParameters = 1;
  current.pTlsParameters = &parameters;
  wchar_t package[] = UNISP_NAME_W;
  SECURITY_STATUS status = ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &current,
                                                       nullptr, nullptr, credentials.get(), nullptr);
  if (status == SEC_E_OK) return;
  SCHANNEL_CRED legacy{};
  legacy.dwVersion = SCHANNEL_CRED_VERSION;
  legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  legacy.dwFlags = kCredentialFlags;
  status = ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &legacy, nullptr, nullptr,
                                       credentials.get(), nullptr);
  if (status != SEC_E_OK) ThrowTls(TFailureKind::kTlsHandshake, "TLS credentials", status);
}

class TSchannelTransport final : public TTransport {
 public:
  TSchannelTransport(std::unique_ptr<TTransport> inner, const std::string& host, net::Milliseconds limit)
      : FInner(std::move(inner)), FHost(win::AnsiToWide(host)), FHandshakeLimit(limit) {
    AcquireCredentials(FCredentials);
    Negotiate(limit);
    RefuseOldProtocols();
    VerifyServerCertificate();
    SECURITY_STATUS status = ::QueryContextAttributesW(FContext.get(), SECPKG_ATTR_STREAM_SIZES, &FSizes);
    if (status != SEC_E_OK) ThrowTls(TFailureKind::kTlsHandshake, "TLS stream sizes", status);
  }

  void SendAll(const char* data, std::size_t size, net::Milliseconds limit) override {
    if (!FInner) throw TFailure(TFailureKind::kTls, "TLS: the connection is closed");
    std::vector<char> message(FSizes.cbHeader + FSizes.cbMaximumMessage + FSizes.cbTrailer);
    while (size > 0) {
      const auto chunk = static_cast<unsigned long>(std::min<std::size_t>(size, FSizes.cbMaximumMessage));
      std::memcpy(message.data() + FSizes.cbHeader, data, chunk);
      SecBuffer buffers[4] = {
          {FSizes.cbHeader, SECBUFFER_STREAM_HEADER, message.data()},
          {chunk, SECBUFFER_DATA, message.data() + FSizes.cbHeader},
          {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, message.data() + FSizes.cbHeader + chunk},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = ::EncryptMessage(FContext.get(), 0, &description, 0);
      if (status != SEC_E_OK) ThrowTls(TFailureKind::kTls, "TLS encryption", status);
      FInner->SendAll(message.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer, limit);
      data += chunk;
      size -= chunk;
    }
  }

  std::size_t ReceiveSome(char* buffer, std::size_t capacity, net::Milliseconds limit) override {
    const Clock::time_point deadline = Clock::now() + limit;
    for (bool first = true; FPlainUsed == FPlain.size() && FInner; first = false) {
      // Records without data (empty ones, tickets) count against the same deadline.
      if (!first && Clock::now() >= deadline) throw TFailure(TFailureKind::kStall, "TLS: no data within the limit");
      Decrypt(deadline);
    }
    std::size_t count = std::min(capacity, FPlain.size() - FPlainUsed);
    std::memcpy(buffer, FPlain.data() + FPlainUsed, count);
    FPlainUsed += count;
    return count;
  }

 private:
  // Received bytes that are not decrypted yet.
  char* Pending() { return FEncrypted.data() + FDecrypted; }
  std::size_t PendingSize() const { return FReceived - FDecrypted; }

  // Appends what the peer sends next to the pending bytes; false when it has closed. A
  // wait that runs out leaves them as they were. The buffer only grows, so a receive
  // neither allocates nor clears it.
  bool ReceiveEncrypted(net::Milliseconds limit) {
    const std::size_t pending = PendingSize();
    if (pending > 0) std::memmove(FEncrypted.data(), Pending(), pending);
    FDecrypted = 0;
    FReceived = pending;
    if (FEncrypted.size() < pending + kReceiveSize) FEncrypted.resize(pending + kReceiveSize);
    const std::size_t received = FInner->ReceiveSome(FEncrypted.data() + pending, kReceiveSize, limit);
    FReceived += received;
    return received > 0;
  }

  // Keeps only the last `unused` pending bytes: those Schannel did not consume. They stay
  // where they are until the next receive, so a buffer of many records is not moved per record.
  void KeepUnused(std::size_t unused) { FDecrypted = FReceived - unused; }

  void SendToken(const SecBuffer& token, net::Milliseconds limit) {
    win::UniqueContextBuffer owned(token.pvBuffer);
    if (token.cbBuffer > 0 && token.pvBuffer)
      FInner->SendAll(static_cast<const char*>(token.pvBuffer), token.cbBuffer, limit);
  }

  // The handshake: from its first message, or, when the server sent a handshake message
  // after it, from the bytes already received. All of it within `limit`.
  void Negotiate(net::Milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    bool first = !FContext.valid();
    bool needInput = false;
    for (;;) {
      if (needInput && Clock::now() >= deadline) throw TFailure(TFailureKind::kStall, "TLS handshake: not finished within the limit");
      if (needInput && PendingSize() == 0 && !ReceiveEncrypted(Left(deadline)))
        throw TFailure(TFailureKind::kTlsHandshake, "TLS handshake: the server closed the connection");
      needInput = true;
      SecBuffer input[2] = {
          {static_cast<unsigned long>(PendingSize()), SECBUFFER_TOKEN, Pending()},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, input};
      SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, output};
      unsigned long attributes = 0;
      SECURITY_STATUS status =
          ::InitializeSecurityContextW(FCredentials.get(), first ? nullptr : FContext.get(), FHost.data(),
                                       kContextFlags, 0, 0, first ? nullptr : &inputDescription, 0,
                                       first ? FContext.get() : nullptr, &outputDescription, &attributes, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        if (!ReceiveEncrypted(Left(deadline)))
          throw TFailure(TFailureKind::kTlsHandshake, "TLS handshake: the server closed the connection");
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        win::UniqueContextBuffer owned(output[0].pvBuffer);
        ThrowTls(TFailureKind::kTlsHandshake, "TLS handshake", status);
      }
      SendToken(output[0], Left(deadline));
      KeepUnused(first || input[1].BufferType != SECBUFFER_EXTRA ? 0 : input[1].cbBuffer);
      first = false;
      if (status == SEC_E_OK) return;
    }
  }

  // Not every Schannel honours the disabled protocols (Wine 8's lets TLS 1.1 through): check
  // what was negotiated.
  void RefuseOldProtocols() {
    SecPkgContext_ConnectionInfo connection{};
    SECURITY_STATUS status = ::QueryContextAttributesW(FContext.get(), SECPKG_ATTR_CONNECTION_INFO, &connection);
    if (status != SEC_E_OK) ThrowTls(TFailureKind::kTlsHandshake, "TLS connection info", status);
    if ((connection.dwProtocol & kOldProtocols) != 0)
      throw TFailure(TFailureKind::kTlsHandshake, "TLS: the server offers no TLS 1.2 or newer");
  }

  void VerifyServerCertificate() {
    win::UniqueCertificate certificate;
    SECURITY_STATUS status =
        ::QueryContextAttributesW(FContext.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, certificate.put());
    if (status != SEC_E_OK) ThrowTls(TFailureKind::kCertificate, "TLS server certificate", status);

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainParameters{};
    chainParameters.cbSize = sizeof chainParameters;
    chainParameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainParameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainParameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    win::UniqueCertificateChain chain;
    if (!::CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate.get()->hCertStore, &chainParameters,
                                   0, nullptr, chain.put()))
      ThrowTls(TFailureKind::kCertificate, "TLS certificate chain", static_cast<SECURITY_STATUS>(::GetLastError()));

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = FHost.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
      ThrowTls(TFailureKind::kCertificate, "TLS certificate policy", static_cast<SECURITY_STATUS>(::GetLastError()));
    if (verdict.dwError != 0)
      ThrowTls(TFailureKind::kCertificate, "TLS certificate", static_cast<SECURITY_STATUS>(verdict.dwError));
  }

  // A handshake the server starts after ours gets a whole handshake limit: cut off half
  // way it would leave the stream unusable.
  void Renegotiate() {
    try {
      Negotiate(FHandshakeLimit);
    } catch (const TFailure& e) {
      if (e.Kind() != TFailureKind::kStall) throw;
      throw TFailure(TFailureKind::kTls, "TLS renegotiation: not finished within the time limit");
    }
  }

  // Ours answers the server's close_notify, then the connection closes. Best effort: the
  // server may be gone already, and Wine's Schannel cannot make one; the stream has ended
  // cleanly all the same.
  void AnswerCloseNotify(net::Milliseconds limit) {
    DWORD shutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {{sizeof shutdown, SECBUFFER_TOKEN, &shutdown}};
    SecBufferDesc controlDescription{SECBUFFER_VERSION, 1, control};
    if (::ApplyControlToken(FContext.get(), &controlDescription) == SEC_E_OK) {
      SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, output};
      unsigned long attributes = 0;
      SECURITY_STATUS status =
          ::InitializeSecurityContextW(FCredentials.get(), FContext.get(), FHost.data(), kContextFlags, 0, 0, nullptr,
                                       0, nullptr, &outputDescription, &attributes, nullptr);
      win::UniqueContextBuffer token(output[0].pvBuffer);
      if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && output[0].cbBuffer > 0) {
        try {
          FInner->SendAll(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer, limit);
        } catch (const TFailure&) {
        }
      }
    }
    FInner.reset();
  }

  // Turns the next record into plain bytes in FPlain, or ends the stream at the server's
  // close_notify.
  void Decrypt(Clock::time_point deadline) {
    if (PendingSize() == 0 && !ReceiveEncrypted(Left(deadline)))
      throw TFailure(TFailureKind::kTlsCut, "TLS: the server closed the connection without close_notify");
    const bool alertRecord = static_cast<unsigned char>(Pending()[0]) == kAlertRecord;
    SecBuffer buffers[4] = {
        {static_cast<unsigned long>(PendingSize()), SECBUFFER_DATA, Pending()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = ::DecryptMessage(FContext.get(), &description, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!ReceiveEncrypted(Left(deadline)))
        throw TFailure(TFailureKind::kTlsCut, "TLS: the connection closed inside a record");
      return;
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {  // the server's close_notify
      AnswerCloseNotify(Left(deadline));
      return;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) ThrowTls(TFailureKind::kTls, "TLS decryption", status);
    FPlain.clear();
    FPlainUsed = 0;
    std::size_t unused = 0;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA)
        FPlain.assign(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      if (buffer.BufferType == SECBUFFER_EXTRA) unused = buffer.cbBuffer;
    }
    KeepUnused(unused);
    // Wine's Schannel reports the close_notify as an alert record without data; any other
    // alert fails the decryption.
    if (status == SEC_E_OK && alertRecord && FPlain.empty()) {
      AnswerCloseNotify(Left(deadline));
      return;
    }
    // A handshake message after the handshake (a TLS 1.2 renegotiation, a TLS 1.3 session
    // ticket, a key update): Schannel takes it through the handshake call.
    if (status == SEC_I_RENEGOTIATE) Renegotiate();
  }

  std::unique_ptr<TTransport> FInner;  // null once the stream has ended cleanly
  std::wstring FHost;
  const net::Milliseconds FHandshakeLimit;
  win::UniqueCredentials FCredentials;
  win::UniqueSecurityContext FContext;
  SecPkgContext_StreamSizes FSizes{};
  std::vector<char> FEncrypted;  // received up to FReceived; from FDecrypted on not yet decrypted
  std::size_t FDecrypted = 0;
  std::size_t FReceived = 0;
  std::string FPlain;  // decrypted, handed out up to FPlainUsed
  std::size_t FPlainUsed = 0;
};

}  // namespace

std::unique_ptr<TTransport> StartTls(std::unique_ptr<TTransport> inner, const std::string& host,
                                     net::Milliseconds limit) {
  return std::make_unique<TSchannelTransport>(std::move(inner), host, limit);
}

}  // namespace corva::http
