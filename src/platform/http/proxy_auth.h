#pragma once

// Logging on to a proxy that answers 407: which of the schemes it offers to use and with
// whose credentials, when a handshake goes on over the same connection and when it starts
// again on a new one, and when to give up. Plain code over the 407s' heads and the
// TProxyLogon seam (proxy_logon.h), so that every turn is tested on the host.
//
// Schemes, strongest first: Negotiate and NTLM as the logged-on user, then with a
// credential from the store or the prompt; Basic with the store's credential, then the
// prompt's. A scheme refused twice in a row is given up; the prompt is shown at most
// kMaxPrompts times per run; a request that draws more than kMaxProxyAuthRounds 407s
// fails. Whatever the launcher gives up on is a TFailure (kProxyAuth, HTTP status 407).
//
// A scheme and credential the proxy took are used at once on the run's next connection to
// it (one round trip less); a credential typed into the prompt is kept in memory for the
// run (a TSecret, wiped when the client goes) and in the store only when the user asked
// for that and the proxy took it.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_proxy.h"
#include "platform/http/http_response.h"
#include "platform/http/proxy_logon.h"
#include "platform/secret.h"

namespace corva::http {

inline constexpr int kMaxPrompts = 3;
inline constexpr int kRefusalsToGiveUp = 2;
inline constexpr int kMaxProxyAuthRounds = 10;
// A handshake the proxy cut (a challenge with Connection: close) begins again on a new
// connection this many times per request.
inline constexpr int kMaxHandshakeRestarts = 1;

// One challenge of a 407 that the launcher can answer; `token` holds the bytes the
// challenge carries (empty when it carries none).
struct TAuthChallenge {
  TAuthScheme scheme;
  std::string token;

  bool operator==(const TAuthChallenge&) const = default;
};

// The challenges of the head's Proxy-Authenticate headers the launcher can answer,
// strongest first, each scheme once; other schemes (Digest, ...) and tokens that are not
// base64 are left out.
std::vector<TAuthChallenge> ParseProxyChallenges(const TResponseHead& head);

// False when the head closes its connection ("close" in Connection or Proxy-Connection).
bool KeepsConnection(const TResponseHead& head);

// What the next request to the proxy carries.
struct TProxyAuthStep {
  TSecret authorization;   // the Proxy-Authorization value; empty: none
  bool reconnect = false;  // send it on a new connection to the same proxy
};

class TProxyAuth {
 public:
  explicit TProxyAuth(TProxyLogon& logon) : FLogon(logon) {}

  // A request through `proxy` begins on a new connection: the Proxy-Authorization it
  // carries at once (the scheme and credential the proxy took before in this run), or none.
  TSecret Begin(const TProxyAddress& proxy);
  // The proxy answered 407 with `head`; `connectionKept` when its body was read to the
  // end and the connection stays open. Throws TFailure (kProxyAuth) when giving up.
  TProxyAuthStep Answer407(const TResponseHead& head, bool connectionKept);
  // The proxy closed the connection the next leg was sent on before it answered: the
  // logon begins again on a new one (at most kMaxHandshakeRestarts times per request).
  TSecret BeginAgain();
  // The proxy took the request: its scheme and credential are the ones for the run.
  void Accepted();
  // The scheme the last request to the proxy carried; nullopt: none.
  std::optional<TAuthScheme> Scheme() const { return FScheme; }

 private:
  enum class TSource { kLogon, kSaved, kTyped };

  struct TAttempt {
    TAuthScheme scheme;
    TSource source;
    std::unique_ptr<TSecurityHandshake> handshake;  // Negotiate and NTLM
  };

  // What this run knows of one proxy.
  struct TProxyState {
    std::optional<TAuthScheme> acceptedScheme;
    TSource acceptedSource = TSource::kLogon;
    std::optional<TProxyCredential> credential;  // the explicit one: saved or typed
    TSource credentialSource = TSource::kSaved;
    bool remember = false;  // keep the typed credential once the proxy took it
    bool logonRefused = false;
    bool savedAsked = false;
    std::array<int, 3> refusals{};  // in a row, per scheme
  };

  TSecret StartAttempt(TAuthScheme scheme, TSource source);
  // The first scheme the proxy offers that is not given up, with its next credential.
  TProxyAuthStep Choose(const std::vector<TAuthChallenge>& challenges, bool connectionKept);
  // Where the next credential for `scheme` comes from; throws when the user cancels or
  // the prompts are used up.
  TSource NextSource(TAuthScheme scheme, bool& prompted);
  void Refuse();
  TProxyState& State();  // FKey's, made at its first use

  TProxyLogon& FLogon;
  // By "host:port", a run's few proxies; each state stays where it is while more are added.
  std::vector<std::pair<std::string, std::unique_ptr<TProxyState>>> FProxies;
  TProxyAddress FProxy;
  std::string FKey;
  std::optional<TAttempt> FAttempt;
  std::optional<TAuthScheme> FScheme;
  int FRounds = 0;
  int FRestarts = 0;
  int FPrompts = 0;
};

}  // namespace corva::http
