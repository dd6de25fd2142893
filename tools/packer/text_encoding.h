#pragma once

// The packer works in UTF-8; launchers read their block in the ANSI code page of the
// user's Windows, 936 on the systems they are made for. Both platforms convert alike:
// a character code page 936 lacks is refused, never replaced by a look-alike.

#include <optional>
#include <string>
#include <string_view>

namespace corva::packer {

// Throw PackError for text that is not valid in the encoding it is read from, or that
// code page 936 cannot hold.
std::string Utf8ToCp936(std::string_view utf8);
std::string Cp936ToUtf8(std::string_view cp936);

// Whether a byte starts a double-byte character of code page 936 (GBK): 0x81 to 0xFE.
bool IsCp936LeadByte(unsigned char byte);

// A settings file's text as UTF-8. Files come in UTF-8, with or without a byte order mark,
// or in GBK (Notepad's "ANSI" on a Chinese Windows): bytes that are valid UTF-8 are read
// as UTF-8, any others as GBK. Nothing when they are neither.
std::optional<std::string> SettingsFileText(std::string_view bytes);

#ifdef _WIN32
std::wstring Utf8ToWide(std::string_view utf8);
// Throws PackError for UTF-16 that holds a lone surrogate.
std::string WideToUtf8(std::wstring_view wide);
#endif

}  // namespace corva::packer
