#include "platform/http/proxy_auth.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/base64.h"
#include "platform/failure.h"

namespace corva::http {
namespace {

constexpr std::array<TAuthScheme, 3> kStrongestFirst{TAuthScheme::kNegotiate, TAuthScheme::kNtlm, TAuthScheme::kBasic};

// The enum's value is the index into TProxyState::refusals, so a new scheme needs a larger array
// there.
std::size_t IndexOf(TAuthScheme scheme) { return static_cast<std::size_t>(scheme); }

// The elements of a header value separated by commas outside quoted strings, trimmed.
std::vector<std::string_view> CommaElements(std::string_view value) {
  std::vector<std::string_view> elements;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      if (value[i] == '"') quoted = !quoted;
      // Steps over an escaped character, so that \" does not end the quoted string.
      if (quoted && value[i] == '\\') ++i;
      if (quoted || value[i] != ',') continue;
    }
    std::string_view element = TrimBlanks(value.substr(start, i - start));
    if (!element.empty()) elements.push_back(element);
    start = i + 1;
  }
  return elements;
}

std::optional<TAuthScheme> KnownScheme(std::string_view name) {
  for (TAuthScheme scheme : kStrongestFirst) {
    if (EqualsIgnoringAsciiCase(name, SchemeName(scheme))) return scheme;
  }
  return std::nullopt;
}

void Fail(const std::string& why) { throw TFailure(TFailureKind::kProxyAuth, why, 0, kProxyAuthenticationRequired); }

// "Scheme base64(token)".
TSecret SchemeToken(TAuthScheme scheme, std::string_view token) {
  TSecret value;
  // Base64 turns each started group of 3 bytes into 4 characters: 5 bytes give (5 + 2) / 3 * 4 =
  // 8. With the full length reserved, the appends need not move the secret and leave a copy in
  // freed memory.
  value.Edit().reserve(SchemeName(scheme).size() + 1 + (token.size() + 2) / 3 * 4);
  value.Edit().append(SchemeName(scheme)).append(" ");
  AppendBase64(token, value.Edit());
  return value;
}

TSecret BasicAuthorization(const TProxyCredential& credential) {
  TSecret pair;
  pair.Edit().reserve(credential.user.size() + 1 + credential.password.Text().size());
  pair.Edit().append(credential.user).append(":").append(credential.password.Text());
  return SchemeToken(TAuthScheme::kBasic, pair.Text());
}

}  // namespace

std::vector<TAuthChallenge> ParseProxyChallenges(const TResponseHead& head) {
  std::vector<TAuthChallenge> offered;
  for (const THttpHeader& header : head.headers) {
    if (!IsHeaderName(header.name, "Proxy-Authenticate")) continue;
    // A challenge begins with its scheme's name, followed by a token or by parameters;
    // an element "name=value" is a parameter of the challenge before it.
    for (std::string_view element : CommaElements(header.value)) {
      std::size_t nameEnd = 0;
      while (nameEnd < element.size() && IsTokenCharacter(element[nameEnd])) ++nameEnd;
      // In realm="x" the name is followed by '=', which marks a parameter, while a scheme's name
      // ends the element or is followed by a blank.
      if (nameEnd == 0 || (nameEnd < element.size() && element[nameEnd] != ' ' && element[nameEnd] != '\t')) continue;
      std::optional<TAuthScheme> scheme = KnownScheme(element.substr(0, nameEnd));
      if (!scheme) continue;
      std::string token;
      const std::string_view rest = TrimBlanks(element.substr(nameEnd));
      // What follows Basic is parameters, not a token, so it is left undecoded.
      if (*scheme != TAuthScheme::kBasic && !rest.empty()) {
        std::optional<std::string> decoded = DecodeBase64(rest);
        if (!decoded || decoded->empty()) continue;
        token = std::move(*decoded);
      }
      offered.push_back({*scheme, std::move(token)});
    }
  }
  std::vector<TAuthChallenge> challenges;
  for (TAuthScheme scheme : kStrongestFirst) {
    auto found =
        std::find_if(offered.begin(), offered.end(), [&](const TAuthChallenge& c) { return c.scheme == scheme; });
    if (found != offered.end()) challenges.push_back(std::move(*found));
  }
  return challenges;
}

bool KeepsConnection(const TResponseHead& head) {
  for (const THttpHeader& header : head.headers) {
    if (!IsHeaderName(header.name, "Connection") && !IsHeaderName(header.name, "Proxy-Connection")) continue;
    for (std::string_view option : CommaElements(header.value)) {
      if (EqualsIgnoringAsciiCase(option, "close")) return false;
    }
  }
  return true;
}

TSecret TProxyAuth::Begin(const TProxyAddress& proxy) {
  FProxy = proxy;
  FKey = proxy.host + ":" + std::to_string(proxy.port);
  FAttempt.reset();
  FScheme.reset();
  FRounds = 0;
  FRestarts = 0;
  TProxyState& state = State();
  if (!state.acceptedScheme) return {};
  try {
    return StartAttempt(*state.acceptedScheme, state.acceptedSource);
  } catch (const TFailure&) {  // the package cannot start again: the proxy's 407 will say what it wants
    FAttempt.reset();
    FScheme.reset();
    return {};
  }
}

TSecret TProxyAuth::StartAttempt(TAuthScheme scheme, TSource source) {
  TProxyState& state = State();
  FScheme = scheme;
  // Set before anything that can throw, because Choose and Answer407 pass a failed start on to
  // Refuse, which reads FAttempt.
  FAttempt = TAttempt{scheme, source, nullptr};
  if (scheme == TAuthScheme::kBasic) return BasicAuthorization(*state.credential);
  const TProxyCredential* identity = source == TSource::kLogon ? nullptr : &*state.credential;
  FAttempt->handshake = FLogon.StartHandshake(scheme, FProxy, identity);
  return SchemeToken(scheme, FAttempt->handshake->Next({}));
}

TProxyAuthStep TProxyAuth::Answer407(const TResponseHead& head, bool connectionKept) {
  if (++FRounds > kMaxProxyAuthRounds) Fail("the proxy keeps asking for credentials");
  const std::vector<TAuthChallenge> challenges = ParseProxyChallenges(head);
  // An unfinished handshake can go on only when the proxy sends a token for its own scheme; Basic
  // has no handshake, so a 407 to it is a refusal.
  if (FAttempt && FAttempt->handshake && !FAttempt->handshake->Complete()) {
    auto own = std::find_if(challenges.begin(), challenges.end(),
                            [&](const TAuthChallenge& c) { return c.scheme == FAttempt->scheme; });
    if (own != challenges.end() && !own->token.empty()) {
      // The handshake is bound to its connection: when the proxy closed it, it begins again.
      if (!connectionKept && ++FRestarts > kMaxHandshakeRestarts)
        Fail("the proxy closes the connection in the middle of the logon");
      // The restart limit is checked outside this try, so that its failure ends the request
      // instead of being taken for a refusal.
      try {
        if (connectionKept) return {SchemeToken(FAttempt->scheme, FAttempt->handshake->Next(own->token)), false};
        return {StartAttempt(FAttempt->scheme, FAttempt->source), true};
      } catch (const TFailure&) {  // the package cannot go on: as if the proxy refused it
      }
    }
  }
  if (FAttempt) Refuse();
  return Choose(challenges, connectionKept);
}

TSecret TProxyAuth::BeginAgain() {
  // Shares FRestarts with Answer407, so both kinds of restart draw on one allowance per request.
  if (++FRestarts > kMaxHandshakeRestarts) Fail("the proxy closes the connection in the middle of the logon");
  if (!FAttempt) return {};
  return StartAttempt(FAttempt->scheme, FAttempt->source);
}

TProxyAuthStep TProxyAuth::Choose(const std::vector<TAuthChallenge>& challenges, bool connectionKept) {
  bool prompted = false;
  for (const TAuthChallenge& challenge : challenges) {
    // A failed start goes through Refuse, which raises this count and so ends the loop. When
    // Negotiate fails as the logged-on user the count is 1 and the next pass uses a credential; a
    // second failure makes it 2 and the next scheme gets its turn.
    while (State().refusals[IndexOf(challenge.scheme)] < kRefusalsToGiveUp) {
      // Outside the try, so a cancelled prompt or used-up prompts reach the caller as failures.
      const TSource source = NextSource(challenge.scheme, prompted);
      try {
        TSecret authorization = StartAttempt(challenge.scheme, source);
        // A prompt may have kept the user for minutes: the proxy may have let the connection go.
        return {std::move(authorization), !connectionKept || prompted};
      } catch (const TFailure&) {  // the package cannot log on this way: as if the proxy refused it
        Refuse();
      }
    }
  }
  if (challenges.empty()) Fail("the proxy asks for credentials in a way the launcher does not speak");
  Fail("the proxy refused the credentials");
  return {};
}

// Tries the logged-on user (not for Basic), then a credential already held, then the store, then
// the prompt. Every source but kLogon leaves state.credential filled, which StartAttempt relies on
// when it dereferences it.
TProxyAuth::TSource TProxyAuth::NextSource(TAuthScheme scheme, bool& prompted) {
  TProxyState& state = State();
  if (scheme != TAuthScheme::kBasic && !state.logonRefused) return TSource::kLogon;
  if (state.credential) return state.credentialSource;
  if (!state.savedAsked) {
    // Set before the lookup, so the store is read once per proxy and a refused saved credential is
    // not fetched again.
    state.savedAsked = true;
    if (std::optional<TProxyCredential> saved = FLogon.SavedCredential(FProxy)) {
      state.credential = std::move(saved);
      state.credentialSource = TSource::kSaved;
      return TSource::kSaved;
    }
  }
  if (FPrompts == kMaxPrompts) Fail("the proxy refused the credentials typed for it");
  ++FPrompts;
  const bool refused = std::any_of(state.refusals.begin(), state.refusals.end(), [](int n) { return n > 0; });
  std::optional<TTypedCredential> typed = FLogon.Prompt(FProxy, refused);
  if (!typed) Fail("the user cancelled the proxy logon");
  prompted = true;
  state.credential = std::move(typed->credential);
  state.credentialSource = TSource::kTyped;
  state.remember = typed->remember;
  return TSource::kTyped;
}

TProxyAuth::TProxyState& TProxyAuth::State() {
  for (auto& [key, state] : FProxies)
    if (key == FKey) return *state;
  return *FProxies.emplace_back(FKey, std::make_unique<TProxyState>()).second;
}

void TProxyAuth::Refuse() {
  TProxyState& state = State();
  ++state.refusals[IndexOf(FAttempt->scheme)];
  if (FAttempt->source == TSource::kLogon) {
    state.logonRefused = true;
  } else {
    // Forgetting the credential is what moves NextSource on to the store or the prompt.
    state.credential.reset();
    state.remember = false;
  }
  // Begin would otherwise send the refused pair again on the next connection.
  if (state.acceptedScheme == FAttempt->scheme && state.acceptedSource == FAttempt->source)
    state.acceptedScheme.reset();
  FAttempt.reset();
}

void TProxyAuth::Accepted() {
  if (!FAttempt) return;
  TProxyState& state = State();
  state.acceptedScheme = FAttempt->scheme;
  state.acceptedSource = FAttempt->source;
  state.refusals[IndexOf(FAttempt->scheme)] = 0;
  if (FAttempt->source == TSource::kTyped && state.remember) {
    FLogon.SaveCredential(FProxy, *state.credential);
    state.remember = false;
  }
  // With no attempt left, a later 407 is not counted as a refusal of this one; FScheme stays for
  // Scheme().
  FAttempt.reset();
}

}  // namespace corva::http
