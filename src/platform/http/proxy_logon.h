#pragma once

// What proxy logon asks of the system: the user's own logon through the system's security
// packages (Negotiate, NTLM), credentials kept in the system's credential store, and the
// system's credential prompt. Windows answers with SSPI, the credential store and CredUI
// (platform/win/proxy_logon_win.cpp); the host build has none of them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_proxy.h"
#include "platform/secret.h"

namespace corva::http {

enum class TAuthScheme { kNegotiate, kNtlm, kBasic };

// The scheme's name as HTTP writes it: "Negotiate", "NTLM", "Basic".
std::string_view SchemeName(TAuthScheme scheme);

// A user name as typed ("user", "DOMAIN\user" or "user@domain"), UTF-8, and its password.
struct TProxyCredential {
  std::string user;
  TSecret password;
};

// A credential the user typed into the prompt; `remember` when the box to keep it is ticked.
struct TTypedCredential {
  TProxyCredential credential;
  bool remember = false;
};

// One handshake of Negotiate or NTLM with the system's package, bound to one connection.
class TSecurityHandshake {
 public:
  virtual ~TSecurityHandshake() = default;
  // The token to send for the proxy's `challenge` (empty for the first leg). Throws
  // TFailure (kProxyAuth) when the package cannot go on.
  virtual std::string Next(std::string_view challenge) = 0;
  // True once the package's last token has been given: a 407 after it is a refusal.
  virtual bool Complete() const = 0;
};

// Asks the user for the proxy's credentials, on the window's thread; nullopt when the user
// cancelled. `refused`: the proxy has refused credentials for it before.
using TProxyPrompt = std::function<std::optional<TTypedCredential>(const TProxyAddress& proxy, bool refused)>;

class TProxyLogon {
 public:
  virtual ~TProxyLogon() = default;
  // A handshake as the logged-on user (`identity` null) or as `identity`; the package
  // names the proxy "HTTP/<host>". Throws TFailure (kProxyAuth) when it cannot start.
  virtual std::unique_ptr<TSecurityHandshake> StartHandshake(TAuthScheme scheme, const TProxyAddress& proxy,
                                                             const TProxyCredential* identity) = 0;
  // The credential the store keeps for the proxy (ProxyCredentialTarget); none when there
  // is none or it cannot be read.
  virtual std::optional<TProxyCredential> SavedCredential(const TProxyAddress& proxy) = 0;
  // Keeps `credential` in the store for the proxy; a failure to keep it is ignored.
  virtual void SaveCredential(const TProxyAddress& proxy, const TProxyCredential& credential) = 0;
  virtual std::optional<TTypedCredential> Prompt(const TProxyAddress& proxy, bool refused) = 0;
};

// The name the credential store keeps a proxy's credential under:
// "CorvaTrevalion/proxy/<host>:<port>" ("[<host>]" for an IPv6 address), so an admin can
// seed it with cmdkey /generic.
std::string ProxyCredentialTarget(const TProxyAddress& proxy);

// The system's logon, asking the user through `prompt`; null where the system has none
// (the host build), and then a proxy that asks for credentials fails the download.
std::unique_ptr<TProxyLogon> SystemProxyLogon(TProxyPrompt prompt);

}  // namespace corva::http
