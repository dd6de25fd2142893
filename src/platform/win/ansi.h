#pragma once

// Conversions between the thread's ANSI code page (936 on the target systems) and
// UTF-16 / UTF-8. A character the code page lacks becomes its default character.

#include <string>
#include <string_view>

namespace corva::win {

std::wstring AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::wstring_view wide);
std::string WideToUtf8(std::wstring_view wide);
std::wstring Utf8ToWide(std::string_view utf8);

}  // namespace corva::win
