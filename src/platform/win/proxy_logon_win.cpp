// Proxy logon on Windows: Negotiate and NTLM through SSPI (the logged-on user's own
// credentials, or an identity typed for the proxy), and the proxy's Basic credential in
// the user's credential store as a generic credential.

#define SECURITY_WIN32
#include <windows.h>
#include <sspi.h>
#include <wincred.h>

#include <string>

#include "platform/failure.h"
#include "platform/http/http_response.h"
#include "platform/http/proxy_logon.h"
#include "platform/win/ansi.h"
#include "platform/win/handles.h"

namespace corva::http {
namespace {

// A wide copy of secret text, wiped when it goes.
class TWideSecret {
 public:
  explicit TWideSecret(std::string_view utf8) : FText(win::Utf8ToWide(utf8)) {}
  TWideSecret(const TWideSecret&) = delete;
  TWideSecret& operator=(const TWideSecret&) = delete;
  ~TWideSecret() { WipeBytes(FText.data(), FText.capacity() * sizeof(wchar_t)); }
  std::wstring& Text() { return FText; }

 private:
  std::wstring FText;
};

[[noreturn]] void ThrowLogon(const char* what, SECURITY_STATUS status) {
  throw TFailure(
      TFailureKind::kProxyAuth,
      std::string(what) + ": the security package answered " + std::to_string(static_cast<unsigned long>(status)),
      static_cast<std::uint32_t>(status), kProxyAuthenticationRequired);
}

class TSspiHandshake final : public TSecurityHandshake {
 public:
  TSspiHandshake(TAuthScheme scheme, const TProxyAddress& proxy, const TProxyCredential* identity)
      : FTarget(win::Utf8ToWide("HTTP/" + proxy.host)) {
    std::wstring package = scheme == TAuthScheme::kNegotiate ? L"Negotiate" : L"NTLM";
    if (!identity) {
      Acquire(package, nullptr);
      return;
    }
    // "DOMAIN\user" names its domain; "user" and "user@domain" go as they are.
    const std::size_t slash = identity->user.find('\\');
    std::wstring domain = slash == std::string::npos ? L"" : win::Utf8ToWide(identity->user.substr(0, slash));
    std::wstring user = win::Utf8ToWide(slash == std::string::npos ? identity->user : identity->user.substr(slash + 1));
    TWideSecret password(identity->password.Text());
    SEC_WINNT_AUTH_IDENTITY_W id{};
    id.User = reinterpret_cast<unsigned short*>(user.data());
    id.UserLength = static_cast<unsigned long>(user.size());
    id.Domain = reinterpret_cast<unsigned short*>(domain.data());
    id.DomainLength = static_cast<unsigned long>(domain.size());
    id.Password = reinterpret_cast<unsigned short*>(password.Text().data());
    id.PasswordLength = static_cast<unsigned long>(password.Text().size());
    id.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    Acquire(package, &id);  // the package keeps its own copy
  }

  std::string Next(std::string_view challenge) override {
    SecBuffer input{static_cast<unsigned long>(challenge.size()), SECBUFFER_TOKEN, const_cast<char*>(challenge.data())};
    SecBufferDesc inputDescription{SECBUFFER_VERSION, 1, &input};
    SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, &output};
    unsigned long attributes = 0;
    const bool first = !FContext.valid();
    SECURITY_STATUS status = ::InitializeSecurityContextW(FCredentials.get(), first ? nullptr : FContext.get(),
                                                          FTarget.data(), ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION,
                                                          0, SECURITY_NATIVE_DREP, first ? nullptr : &inputDescription,
                                                          0, FContext.get(), &outputDescription, &attributes, nullptr);
    win::UniqueContextBuffer token(output.pvBuffer);
    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
      const SECURITY_STATUS completed = ::CompleteAuthToken(FContext.get(), &outputDescription);
      if (completed != SEC_E_OK) ThrowLogon("completing the proxy logon", completed);
      status = status == SEC_I_COMPLETE_NEEDED ? SEC_E_OK : SEC_I_CONTINUE_NEEDED;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) ThrowLogon("proxy logon", status);
    FComplete = status == SEC_E_OK;
    return std::string(static_cast<const char*>(output.pvBuffer), output.pvBuffer ? output.cbBuffer : 0);
  }

  bool Complete() const override { return FComplete; }

 private:
  void Acquire(std::wstring& package, SEC_WINNT_AUTH_IDENTITY_W* identity) {
    const SECURITY_STATUS status = ::AcquireCredentialsHandleW(nullptr, package.data(), SECPKG_CRED_OUTBOUND, nullptr,
                                                               identity, nullptr, nullptr, FCredentials.get(), nullptr);
    if (status != SEC_E_OK) ThrowLogon("proxy logon credentials", status);
  }

  std::wstring FTarget;
  win::UniqueCredentials FCredentials;
  win::UniqueSecurityContext FContext;
  bool FComplete = false;
};

struct TCredentialDeleter {
  void operator()(CREDENTIALW* credential) const {
    if (credential->CredentialBlob) WipeBytes(credential->CredentialBlob, credential->CredentialBlobSize);
    ::CredFree(credential);
  }
};

class TWindowsProxyLogon final : public TProxyLogon {
 public:
  explicit TWindowsProxyLogon(TProxyPrompt prompt) : FPrompt(std::move(prompt)) {}

  std::unique_ptr<TSecurityHandshake> StartHandshake(TAuthScheme scheme, const TProxyAddress& proxy,
                                                     const TProxyCredential* identity) override {
    return std::make_unique<TSspiHandshake>(scheme, proxy, identity);
  }

  // The password is kept as the credential store's tools keep it: UTF-16, no terminator.
  std::optional<TProxyCredential> SavedCredential(const TProxyAddress& proxy) override {
    const std::wstring target = win::Utf8ToWide(ProxyCredentialTarget(proxy));
    CREDENTIALW* found = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
    std::unique_ptr<CREDENTIALW, TCredentialDeleter> credential(found);
    if (!credential->UserName || credential->CredentialBlobSize % sizeof(wchar_t) != 0) return std::nullopt;
    std::wstring_view password(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                               credential->CredentialBlobSize / sizeof(wchar_t));
    return TProxyCredential{win::WideToUtf8(credential->UserName), TSecret(win::WideToUtf8(password))};
  }

  void SaveCredential(const TProxyAddress& proxy, const TProxyCredential& saved) override {
    std::wstring target = win::Utf8ToWide(ProxyCredentialTarget(proxy));
    std::wstring user = win::Utf8ToWide(saved.user);
    TWideSecret password(saved.password.Text());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlob = reinterpret_cast<BYTE*>(password.Text().data());
    credential.CredentialBlobSize = static_cast<DWORD>(password.Text().size() * sizeof(wchar_t));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ::CredWriteW(&credential, 0);
  }

  std::optional<TTypedCredential> Prompt(const TProxyAddress& proxy, bool refused) override {
    return FPrompt ? FPrompt(proxy, refused) : std::nullopt;
  }

 private:
  TProxyPrompt FPrompt;
};

}  // namespace

std::unique_ptr<TProxyLogon> SystemProxyLogon(TProxyPrompt prompt) {
  return std::make_unique<TWindowsProxyLogon>(std::move(prompt));
}

}  // namespace corva::http
