#pragma once

// Windows' own credential prompt (CredUI) for a generic credential: user name, password
// and a box to keep them. The prompt saves nothing itself.

#include <windows.h>

#include <optional>
#include <string>

#include "platform/http/proxy_logon.h"

namespace corva::win {

struct TCredentialPromptTexts {
  std::wstring caption;
  std::wstring message;
};

// Shows the prompt owned by `owner` for the credential named `target`; `refused` says
// that the last one was refused. nullopt when the user cancelled or no prompt could be
// shown. The typed password is wiped from the prompt's buffer once it is taken.
std::optional<http::TTypedCredential> PromptForCredential(HWND owner, const std::wstring& target,
                                                          const TCredentialPromptTexts& texts, bool refused);

}  // namespace corva::win
