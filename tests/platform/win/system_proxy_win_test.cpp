// When the question for a PAC script or WPAD carries the user's logon: only on the second
// try, after the script's server asked for one. Wine's winhttp never asks (it fetches the
// script without a logon and answers no ERROR_WINHTTP_LOGIN_FAILURE), so the rule is shown
// here over the answers Windows gives.

#include "platform/win/system_proxy_win.h"

#include <winhttp.h>

#include <gtest/gtest.h>

#include <vector>

namespace corva::win {
namespace {

struct TLogonCase {
  const char* name;
  std::vector<DWORD> answers;    // what each call answers, in turn
  std::vector<BOOL> autoLogons;  // fAutoLogonIfChallenged of each call made
  DWORD result;
};

TEST(SystemProxyWinTest, LogsOnOnlyForAServerThatAsks) {
  const std::vector<TLogonCase> cases = {
      {"answered at once", {ERROR_SUCCESS}, {FALSE}, ERROR_SUCCESS},
      {"the server asks for a logon", {ERROR_WINHTTP_LOGIN_FAILURE, ERROR_SUCCESS}, {FALSE, TRUE}, ERROR_SUCCESS},
      {"refused with the logon too",
       {ERROR_WINHTTP_LOGIN_FAILURE, ERROR_WINHTTP_LOGIN_FAILURE},
       {FALSE, TRUE},
       ERROR_WINHTTP_LOGIN_FAILURE},
      {"no script", {ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT}, {FALSE}, ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT},
      {"no automatic configuration", {ERROR_WINHTTP_AUTODETECTION_FAILED}, {FALSE}, ERROR_WINHTTP_AUTODETECTION_FAILED},
  };
  for (const TLogonCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BOOL> made;
    const DWORD result = AskForProxyLoggingOnWhenChallenged([&](BOOL autoLogon) {
      made.push_back(autoLogon);
      return c.answers.at(made.size() - 1);
    });
    EXPECT_EQ(made, c.autoLogons);
    EXPECT_EQ(result, c.result);
  }
}

}  // namespace
}  // namespace corva::win
