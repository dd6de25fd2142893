#pragma once

// The part of the Windows proxy resolver (system_proxy_win.cpp) that decides: when the
// question for a PAC script or WPAD carries the user's logon.

#include <windows.h>

#include <functional>

namespace corva::win {

// Asks `ask` (one WinHttpGetProxyForUrl with the fAutoLogonIfChallenged it is given,
// answering ERROR_SUCCESS or the call's error) without the user's logon, and once more
// with it only when the script's server asked for a logon (ERROR_WINHTTP_LOGIN_FAILURE):
// the logon goes to no server that did not ask for it. Returns the last answer.
DWORD AskForProxyLoggingOnWhenChallenged(const std::function<DWORD(BOOL autoLogon)>& ask);

}  // namespace corva::win
