#pragma once

// A proxy logon for tests: each handshake gives "first" for the first leg and, for the
// proxy's challenge "C", "last" (then it is complete); a credential store of at most one
// credential; prompts answered from a queue (an empty answer is a cancel). It notes what
// it was asked.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/http/proxy_logon.h"

namespace corva::test {

class TFakeProxyLogon final : public http::TProxyLogon {
 public:
  struct TAnswer {
    std::string user;  // empty: the user cancels
    std::string password;
    bool remember = false;
  };

  // Handshakes: "<scheme> as <user or logon>", in order.
  std::vector<std::string> handshakes;
  // Prompts: "refused" or "first", in order.
  std::vector<std::string> prompts;
  std::deque<TAnswer> answers;
  std::optional<std::pair<std::string, std::string>> saved;  // user, password
  std::vector<std::string> savedTo;                          // the targets written
  bool logonWorks = true;                                    // false: the package cannot start as the logged-on user
  std::chrono::milliseconds promptTakes{0};                  // how long the user takes to answer

  std::unique_ptr<http::TSecurityHandshake> StartHandshake(http::TAuthScheme scheme, const http::TProxyAddress&,
                                                           const http::TProxyCredential* identity) override {
    handshakes.push_back(std::string(http::SchemeName(scheme)) + " as " + (identity ? identity->user : "logon"));
    if (!identity && !logonWorks) throw TFailure(TFailureKind::kProxyAuth, "no logon");
    return std::make_unique<THandshake>();
  }

  std::optional<http::TProxyCredential> SavedCredential(const http::TProxyAddress&) override {
    if (!saved) return std::nullopt;
    return http::TProxyCredential{saved->first, TSecret(std::string(saved->second))};
  }

  void SaveCredential(const http::TProxyAddress& proxy, const http::TProxyCredential& credential) override {
    saved = {credential.user, credential.password.Text()};
    savedTo.push_back(http::ProxyCredentialTarget(proxy));
  }

  std::optional<http::TTypedCredential> Prompt(const http::TProxyAddress&, bool refused) override {
    prompts.push_back(refused ? "refused" : "first");
    std::this_thread::sleep_for(promptTakes);
    if (answers.empty() || answers.front().user.empty()) return std::nullopt;
    TAnswer answer = answers.front();
    answers.pop_front();
    return http::TTypedCredential{{answer.user, TSecret(std::move(answer.password))}, answer.remember};
  }

 private:
  class THandshake final : public http::TSecurityHandshake {
   public:
    std::string Next(std::string_view challenge) override {
      if (challenge.empty()) return "first";
      if (challenge != "C") throw TFailure(TFailureKind::kProxyAuth, "not our challenge");
      FComplete = true;
      return "last";
    }
    bool Complete() const override { return FComplete; }

   private:
    bool FComplete = false;
  };
};

}  // namespace corva::test
