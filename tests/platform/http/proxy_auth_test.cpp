// Logging on to a proxy, turn by turn: which scheme and whose credentials answer each 407,
// when the next leg goes on the same connection, when the launcher gives up, and what it
// keeps; over a fake system logon.

#include "platform/http/proxy_auth.h"

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "support/fake_proxy_logon.h"
#include "support/transfer_failure.h"

namespace corva::http {
namespace {

const TProxyAddress kProxy{"proxy.corp", 8080};

TResponseHead Head(int status, std::vector<std::string> lines) {
  TResponseHead head;
  head.status = status;
  for (const std::string& line : lines) head.headers.push_back(*ParseHeaderLine(line));
  return head;
}

TEST(ProxyAuthTest, ReadsTheChallengesItCanAnswerStrongestFirst) {
  struct TCase {
    const char* name;
    std::vector<std::string> headers;
    std::vector<TAuthChallenge> challenges;
  };
  const std::vector<TCase> cases = {
      {"one header each",
       {"Proxy-Authenticate: Basic realm=\"corp\"", "Proxy-Authenticate: NTLM", "proxy-authenticate: Negotiate"},
       {{TAuthScheme::kNegotiate, ""}, {TAuthScheme::kNtlm, ""}, {TAuthScheme::kBasic, ""}}},
      {"one header, a comma in a quoted realm",
       {"Proxy-Authenticate: Basic realm=\"a, b\", charset=\"UTF-8\", NTLM"},
       {{TAuthScheme::kNtlm, ""}, {TAuthScheme::kBasic, ""}}},
      {"a token", {"Proxy-Authenticate: NTLM Qw=="}, {{TAuthScheme::kNtlm, "C"}}},
      {"scheme names in any case", {"Proxy-Authenticate: ntlm Qw=="}, {{TAuthScheme::kNtlm, "C"}}},
      {"a token that is not base64", {"Proxy-Authenticate: NTLM Q*=="}, {}},
      {"schemes it does not speak",
       {"Proxy-Authenticate: Digest realm=\"x\", nonce=\"1\"", "Proxy-Authenticate: Bearer"},
       {}},
      {"a longer name", {"Proxy-Authenticate: NTLMv3"}, {}},
      {"each scheme once", {"Proxy-Authenticate: NTLM", "Proxy-Authenticate: NTLM Qw=="}, {{TAuthScheme::kNtlm, ""}}},
      {"a server's challenge is not the proxy's", {"WWW-Authenticate: NTLM"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseProxyChallenges(Head(407, c.headers)), c.challenges);
  }
}

TEST(ProxyAuthTest, KnowsWhenTheProxyClosesTheConnection) {
  EXPECT_TRUE(KeepsConnection(Head(407, {"Connection: keep-alive"})));
  EXPECT_TRUE(KeepsConnection(Head(407, {})));
  EXPECT_FALSE(KeepsConnection(Head(407, {"Connection: close"})));
  EXPECT_FALSE(KeepsConnection(Head(407, {"Proxy-Connection: keep-alive, Close"})));
}

// One step of a run: a request begins, the proxy answers 407, or it takes the request.
struct TStep {
  enum { kBegin, k407, kAccepted } kind;
  std::vector<std::string> challenge;  // the 407's Proxy-Authenticate values
  bool kept = true;                    // the 407's connection stays open
  std::string authorization;           // what the next request carries
  bool reconnect = false;
  bool fails = false;  // the launcher gives up (kProxyAuth)
};

TStep Begin(std::string authorization = {}) {
  return {TStep::kBegin, {}, true, std::move(authorization), false, false};
}
TStep Answer(std::vector<std::string> challenge, std::string authorization, bool reconnect = false, bool kept = true) {
  return {TStep::k407, std::move(challenge), kept, std::move(authorization), reconnect};
}
TStep GivesUp(std::vector<std::string> challenge, bool kept = true) {
  return {TStep::k407, std::move(challenge), kept, {}, false, true};
}
TStep Accepted() { return {TStep::kAccepted, {}, true, {}, false, false}; }

std::string Value(const char* scheme, const char* token) { return std::string(scheme) + " " + Base64(token); }

struct TRunCase {
  const char* name;
  std::vector<TStep> steps;
  std::vector<std::string> handshakes;
  std::vector<std::string> prompts;
  std::deque<test::TFakeProxyLogon::TAnswer> answers = {};
  std::optional<std::pair<std::string, std::string>> saved = {};
  bool logonWorks = true;
  std::optional<std::pair<std::string, std::string>> savedAfter = saved;
};

void Play(const TRunCase& c) {
  test::TFakeProxyLogon logon;
  logon.answers = c.answers;
  logon.saved = c.saved;
  logon.logonWorks = c.logonWorks;
  TProxyAuth auth(logon);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const TStep& step = c.steps[i];
    switch (step.kind) {
      case TStep::kBegin:
        EXPECT_EQ(auth.Begin(kProxy).Text(), step.authorization);
        break;
      case TStep::kAccepted:
        auth.Accepted();
        break;
      case TStep::k407: {
        std::vector<std::string> lines;
        for (const std::string& value : step.challenge) lines.push_back("Proxy-Authenticate: " + value);
        const TResponseHead head = Head(407, lines);
        if (step.fails) {
          EXPECT_EQ(test::FailureOf([&] { auth.Answer407(head, step.kept); }), TFailureKind::kProxyAuth);
          break;
        }
        TProxyAuthStep next;
        try {
          next = auth.Answer407(head, step.kept);
        } catch (const TFailure& failure) {
          ADD_FAILURE() << "gave up: " << failure.what();
          return;
        }
        EXPECT_EQ(next.authorization.Text(), step.authorization);
        EXPECT_EQ(next.reconnect, step.reconnect);
      }
    }
  }
  EXPECT_EQ(logon.handshakes, c.handshakes);
  EXPECT_EQ(logon.prompts, c.prompts);
  EXPECT_EQ(logon.saved, c.savedAfter);
}

TEST(ProxyAuthTest, LogsOnAsTheUserOverOneConnection) {
  const std::string first = Value("NTLM", "first"), last = Value("NTLM", "last");
  const std::vector<TRunCase> cases = {
      {"NTLM in three legs, then at once on the next connection",
       {Begin(), Answer({"NTLM", "Basic realm=\"x\""}, first), Answer({"NTLM Qw=="}, last), Accepted(), Begin(first),
        Answer({"NTLM Qw=="}, last), Accepted()},
       {"NTLM as logon", "NTLM as logon"},
       {}},
      {"Negotiate before NTLM and Basic",
       {Begin(), Answer({"Basic realm=\"x\"", "NTLM", "Negotiate"}, Value("Negotiate", "first")),
        Answer({"Negotiate Qw=="}, Value("Negotiate", "last")), Accepted()},
       {"Negotiate as logon"},
       {}},
      {"a proxy that closes after its first 407: the first leg on a new connection",
       {Begin(), Answer({"NTLM"}, first, true, false), Answer({"NTLM Qw=="}, last), Accepted()},
       {"NTLM as logon"},
       {}},
      {"a proxy that closes with its challenge: begun again once, then given up",
       {Begin(), Answer({"NTLM"}, first), Answer({"NTLM Qw=="}, first, true, false), GivesUp({"NTLM Qw=="}, false)},
       {"NTLM as logon", "NTLM as logon"},
       {}},
      {"the logon refused and the prompt cancelled",
       {Begin(), Answer({"NTLM"}, first), Answer({"NTLM Qw=="}, last), GivesUp({"NTLM"})},
       {"NTLM as logon"},
       {"refused"},
       {{"", ""}}},
  };
  for (const TRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Play(c);
  }
}

TEST(ProxyAuthTest, TurnsToTheStoreAndThePromptWhenRefused) {
  const std::string first = Value("NTLM", "first"), last = Value("NTLM", "last");
  const std::vector<TRunCase> cases = {
      {"the logon refused: the prompt's identity, on a new connection; kept when asked",
       {Begin(), Answer({"NTLM"}, first), Answer({"NTLM Qw=="}, last), Answer({"NTLM"}, first, true),
        Answer({"NTLM Qw=="}, last), Accepted(), Begin(first)},
       {"NTLM as logon", "NTLM as CORP\\alice", "NTLM as CORP\\alice"},
       {"refused"},
       {{"CORP\\alice", "pw", true}},
       {},
       true,
       std::pair<std::string, std::string>{"CORP\\alice", "pw"}},
      {"no logon at all: the prompt at once",
       {Begin(), Answer({"NTLM"}, first, true)},
       {"NTLM as logon", "NTLM as alice"},
       {"refused"},
       {{"alice", "pw"}},
       {},
       false},
      {"refused twice in a row: NTLM given up, Basic next",
       {Begin(), Answer({"NTLM", "Basic"}, first), Answer({"NTLM Qw=="}, last), Answer({"NTLM", "Basic"}, first, true),
        Answer({"NTLM Qw=="}, last), Answer({"NTLM", "Basic"}, Value("Basic", "bob:new"), true), Accepted()},
       {"NTLM as logon", "NTLM as alice"},
       {"refused", "refused"},
       {{"alice", "pw"}, {"bob", "new"}}},
      {"Basic: the store's credential first, the prompt when it is refused, kept once taken",
       {Begin(), Answer({"Basic realm=\"x\""}, Value("Basic", "bob:old")),
        Answer({"Basic"}, Value("Basic", "alice:pw"), true), Accepted(), Begin(Value("Basic", "alice:pw"))},
       {},
       {"refused"},
       {{"alice", "pw", true}},
       std::pair<std::string, std::string>{"bob", "old"},
       true,
       std::pair<std::string, std::string>{"alice", "pw"}},
      {"Basic typed, not to be kept",
       {Begin(), Answer({"Basic"}, Value("Basic", "alice:pw"), true), Accepted()},
       {},
       {"first"},
       {{"alice", "pw", false}}},
      {"Basic typed, refused: not kept",
       {Begin(), Answer({"Basic"}, Value("Basic", "alice:pw"), true),
        Answer({"Basic"}, Value("Basic", "alice:pw2"), true), GivesUp({"Basic"})},
       {},
       {"first", "refused"},
       {{"alice", "pw", true}, {"alice", "pw2", true}}},
      {"the prompt cancelled", {Begin(), GivesUp({"Basic"})}, {}, {"first"}, {{"", ""}}},
      {"a scheme it does not speak: no prompt", {Begin(), GivesUp({"Digest realm=\"x\", nonce=\"1\""})}, {}, {}},
      {"three prompts per run at most, each scheme given up after two refusals in a row",
       {Begin(), Answer({"Negotiate", "NTLM", "Basic"}, Value("Negotiate", "first")),
        Answer({"Negotiate Qw=="}, Value("Negotiate", "last")),
        Answer({"Negotiate", "NTLM", "Basic"}, Value("Negotiate", "first"), true),
        Answer({"Negotiate Qw=="}, Value("Negotiate", "last")), Answer({"Negotiate", "NTLM", "Basic"}, first, true),
        Answer({"NTLM Qw=="}, last), Answer({"Negotiate", "NTLM", "Basic"}, first, true), Answer({"NTLM Qw=="}, last),
        GivesUp({"Negotiate", "NTLM", "Basic"}), Begin(), GivesUp({"Negotiate", "NTLM", "Basic"})},
       {"Negotiate as logon", "Negotiate as a", "NTLM as b", "NTLM as c"},
       {"refused", "refused", "refused"},
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
  };
  for (const TRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Play(c);
  }
}

TEST(ProxyAuthTest, KeepsEachProxysLogonApart) {
  test::TFakeProxyLogon logon;
  logon.answers = {{"alice", "pw"}};
  TProxyAuth auth(logon);
  EXPECT_TRUE(auth.Begin(kProxy).Empty());
  EXPECT_EQ(auth.Answer407(Head(407, {"Proxy-Authenticate: Basic"}), true).authorization.Text(),
            Value("Basic", "alice:pw"));
  auth.Accepted();
  EXPECT_EQ(auth.Scheme(), TAuthScheme::kBasic);
  EXPECT_TRUE(auth.Begin(TProxyAddress{"other.corp", 8080}).Empty()) << "another proxy gets nothing unasked";
  EXPECT_EQ(auth.Scheme(), std::nullopt);
  EXPECT_EQ(auth.Begin(kProxy).Text(), Value("Basic", "alice:pw"));
}

TEST(ProxyAuthTest, NamesTheStoresTarget) {
  EXPECT_EQ(ProxyCredentialTarget({"proxy.corp", 8080}), "CorvaTrevalion/proxy/proxy.corp:8080");
  EXPECT_EQ(ProxyCredentialTarget({"::1", 3128}), "CorvaTrevalion/proxy/[::1]:3128");
}

}  // namespace
}  // namespace corva::http
