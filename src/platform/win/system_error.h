#pragma once

// System error texts and the error type that carries them across layers.

#include <windows.h>

#include <string>

#include "platform/error.h"

namespace corva::win {

// The system's message for `code` (ANSI, default language), with trailing control
// characters, spaces and full stops removed. Empty when the system has no text.
std::string SystemErrorText(DWORD code);

// A failed Windows call: what was attempted and the system's reason.
class SystemError : public TError {
 public:
  SystemError(const std::string& what, DWORD code);
  DWORD code() const { return code_; }

 private:
  DWORD code_;
};

}  // namespace corva::win
