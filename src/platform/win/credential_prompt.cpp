#include "platform/win/credential_prompt.h"

#include <wincred.h>

#include "platform/secret.h"
#include "platform/win/ansi.h"

namespace corva::win {
namespace {

// The prompt's buffers, wiped when they go.
struct TPromptBuffers {
  wchar_t user[CREDUI_MAX_USERNAME_LENGTH + 1] = {};
  wchar_t password[CREDUI_MAX_PASSWORD_LENGTH + 1] = {};
  ~TPromptBuffers() { WipeBytes(password, sizeof(password)); }
};

}  // namespace

std::optional<http::TTypedCredential> PromptForCredential(HWND owner, const std::wstring& target,
                                                          const TCredentialPromptTexts& texts, bool refused) {
  CREDUI_INFOW info{};
  info.cbSize = sizeof(info);
  info.hwndParent = owner;
  info.pszMessageText = texts.message.c_str();
  info.pszCaptionText = texts.caption.c_str();
  TPromptBuffers buffers;
  BOOL save = FALSE;
  DWORD flags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_DO_NOT_PERSIST |
                CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX;
  if (refused) flags |= CREDUI_FLAGS_INCORRECT_PASSWORD;
  const DWORD answer = ::CredUIPromptForCredentialsW(&info, target.c_str(), nullptr, refused ? ERROR_LOGON_FAILURE : 0,
                                                     buffers.user, CREDUI_MAX_USERNAME_LENGTH + 1, buffers.password,
                                                     CREDUI_MAX_PASSWORD_LENGTH + 1, &save, flags);
  if (answer != NO_ERROR) return std::nullopt;
  // A name typed without a domain may come back as "<target>\<name>" (Wine's prompt does
  // that for generic credentials too); the target is never a domain.
  std::wstring_view user(buffers.user);
  const std::wstring targetPrefix = target + L"\\";
  if (user.substr(0, targetPrefix.size()) == targetPrefix) user.remove_prefix(targetPrefix.size());
  return http::TTypedCredential{{WideToUtf8(user), TSecret(WideToUtf8(buffers.password))}, save != FALSE};
}

}  // namespace corva::win
