// The 407 turns of the proxy logon over a fake system logon (support/fake_proxy_logon.h),
// driven by arbitrary input: a set-up, then turns, each as FuzzedDataProvider's string (a
// backslash followed by another byte ends one).
//
//   set-up   byte 0: bit 0 the user's own logon works, bit 1 the store holds a credential;
//            then one byte per prompt answer: 'c' cancels, any other answers with the
//            next "user<n>" / "pw<n>", remembered when the byte is odd
//   turn     byte 0, its bits 0-2 modulo 5: a request through proxy A begins, one through
//            proxy B begins, a 407 (the rest of the turn are its header lines; bit 3 of
//            byte 0: its connection is kept), the proxy closed the connection, the proxy
//            took the request (as in the client, a request that ended, taken or failed, is
//            followed by a new one)
//
// Whatever the launcher gives up on is a kProxyAuth failure with status 407, after which a
// new request begins; the prompt is shown at most kMaxPrompts times; a 407 answered is
// answered with a Proxy-Authorization of the scheme the logon says it uses; a typed
// password goes only to the proxy it was typed for (the fake keeps one stored credential
// for every proxy, so what the store held may go to either).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/http/proxy_auth.h"
#include "support/fake_proxy_logon.h"

namespace {

using namespace corva;
using namespace corva::http;

const TProxyAddress kProxies[] = {{"proxy-a.corp", 8080}, {"proxy-b.corp", 3128}};
constexpr std::size_t kMaxAnswers = 8;

class TLogonRun {
 public:
  TLogonRun(FuzzedDataProvider& input) : FAuth(FLogon) {
    const std::string setup = input.ConsumeRandomLengthString();
    const unsigned flags = setup.empty() ? 0 : static_cast<unsigned char>(setup[0]);
    FLogon.logonWorks = (flags & 1) != 0;
    if (flags & 2) Store("saved", "pw-saved");
    for (std::size_t i = 1; i < setup.size() && i <= kMaxAnswers; ++i) {
      const bool cancel = setup[i] == 'c';
      FLogon.answers.push_back(
          {cancel ? "" : "user" + std::to_string(i), "pw" + std::to_string(i), (setup[i] & 1) != 0});
    }
    FAnswers = FLogon.answers.size();
  }

  void Turn(const std::string& turn);

 private:
  void Store(const std::string& user, const std::string& password) {
    FLogon.saved = {user, password};
    FStored.insert(password);
  }

  void Begin(std::size_t proxy) {
    FProxy = proxy;
    FBegun = true;
    Check(FAuth.Begin(kProxies[proxy]));
  }

  // Runs `call`, noting which proxy the passwords typed meanwhile were typed for (the
  // fake hands its answers out in order: the n-th typed is "pw<n>").
  template <class Call>
  auto Watch(Call call) {
    struct TNote {
      TLogonRun& run;
      ~TNote() {
        while (run.FAnswers - run.FLogon.answers.size() > run.FTypedFor.size()) run.FTypedFor.push_back(run.FProxy);
      }
    } note{*this};
    return call();
  }

  // The authorization's scheme is the one the logon reports; a Basic one carries a
  // password typed for this proxy or one the store held.
  void Check(const TSecret& authorization) {
    if (authorization.Empty()) return;
    const std::string& text = authorization.Text();
    const std::optional<TAuthScheme> scheme = FAuth.Scheme();
    if (!scheme || text.compare(0, SchemeName(*scheme).size() + 1, std::string(SchemeName(*scheme)) + " ") != 0)
      std::abort();
    if (*scheme != TAuthScheme::kBasic) return;
    const std::optional<std::string> pair = DecodeBase64(std::string_view(text).substr(6));
    if (!pair) std::abort();
    const std::string password = pair->substr(pair->find(':') + 1);
    if (FStored.count(password)) return;
    for (std::size_t n = 0; n < FTypedFor.size(); ++n) {
      if (password == "pw" + std::to_string(n + 1) && FTypedFor[n] == FProxy) return;
    }
    std::abort();
  }

  test::TFakeProxyLogon FLogon;
  TProxyAuth FAuth;
  bool FBegun = false;
  std::size_t FProxy = 0;
  std::size_t FAnswers = 0;            // the prompt's answers at the start
  std::set<std::string> FStored;       // passwords the store held
  std::vector<std::size_t> FTypedFor;  // the proxy each typed password was typed for, in order
};

void TLogonRun::Turn(const std::string& turn) {
  const unsigned op = turn.empty() ? 0 : static_cast<unsigned char>(turn[0]);
  const unsigned kind = (op & 7) % 5;
  if (!FBegun || kind < 2) return Begin(kind == 1 ? 1 : 0);
  try {
    switch (kind) {
      case 2: {
        const THeadParse parse =
            ParseResponseHead("HTTP/1.1 407 Proxy Authentication Required\r\n" + turn.substr(1) + "\r\n\r\n");
        if (parse.status != TParseStatus::kComplete) return;
        const TProxyAuthStep step = Watch([&] { return FAuth.Answer407(parse.head, (op & 8) != 0); });
        if (step.authorization.Empty()) std::abort();
        Check(step.authorization);
        break;
      }
      case 3:
        Check(Watch([&] { return FAuth.BeginAgain(); }));
        break;
      case 4:
        FAuth.Accepted();
        if (FLogon.saved) FStored.insert(FLogon.saved->second);
        FBegun = false;  // the request went through: the client's next one begins anew
        break;
    }
  } catch (const TFailure& failure) {
    if (failure.Kind() != TFailureKind::kProxyAuth || failure.HttpStatus() != kProxyAuthenticationRequired)
      std::abort();
    FBegun = false;  // the request failed: the next one begins anew
  }
  if (FLogon.prompts.size() > static_cast<std::size_t>(kMaxPrompts)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  TLogonRun run(input);
  while (input.remaining_bytes() > 0) run.Turn(input.ConsumeRandomLengthString());
  return 0;
}
