#pragma once

// The Windows proxy resolver (system_proxy_win.cpp): the question asked ahead, and the part
// that decides when the question for a PAC script or WPAD carries the user's logon.

#include <windows.h>

#include <functional>
#include <string_view>

#include "platform/http/http_proxy.h"

namespace corva::http {

// The system's resolver (SystemProxyRoutes) with its slow part asked now: where the
// settings ask for automatic configuration (WPAD, a PAC script), its question for
// `updateUrl` goes to a thread of its own at once, and a request to that URL's scheme, host
// and port takes its answer, as late as SystemProxyRoutes would (the settings as read now).
// Any other URL is asked afresh. Call on the UI thread: it reads the settings at once.
TProxyResolver SystemProxyRoutesAskedAhead(std::string_view updateUrl);

}  // namespace corva::http

namespace corva::win {

// Asks `ask` (one WinHttpGetProxyForUrl with the fAutoLogonIfChallenged it is given,
// answering ERROR_SUCCESS or the call's error) without the user's logon, and once more
// with it only when the script's server asked for a logon (ERROR_WINHTTP_LOGIN_FAILURE):
// the logon goes to no server that did not ask for it. Returns the last answer.
DWORD AskForProxyLoggingOnWhenChallenged(const std::function<DWORD(BOOL autoLogon)>& ask);

}  // namespace corva::win
