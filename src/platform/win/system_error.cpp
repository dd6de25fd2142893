/*
 * Turns Windows error codes into text that can follow a colon in a longer message.
 */
#include "platform/win/system_error.h"

namespace corva::win {

std::string SystemErrorText(DWORD code) {
  char buffer[256] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty()) {
    // Unsigned, so that ANSI bytes from 0x80 up are not negative and cut as control characters.
    const unsigned char last = static_cast<unsigned char>(text.back());
    if (last > 32 && last != '.') break;
    text.pop_back();
  }
  return text;
}

SystemError::SystemError(const std::string& what, DWORD code)
    : TError(what + ": " + SystemErrorText(code)), code_(code) {}

}  // namespace corva::win
