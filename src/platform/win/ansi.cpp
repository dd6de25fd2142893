#include "platform/win/ansi.h"

#include <windows.h>

namespace corva::win {
namespace {

std::wstring ToWide(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int count = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<size_t>(count), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), length, result.data(), count);
  return result;
}

std::string FromWide(UINT codePage, std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int count = ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(count), '\0');
  ::WideCharToMultiByte(codePage, 0, text.data(), length, result.data(), count, nullptr, nullptr);
  return result;
}

}  // namespace

// CP_THREAD_ACP: the code page of the calling thread's locale, which is what the
// launcher's ANSI text is written in.
std::wstring AnsiToWide(std::string_view ansi) { return ToWide(CP_THREAD_ACP, ansi); }
std::string WideToAnsi(std::wstring_view wide) { return FromWide(CP_THREAD_ACP, wide); }
std::string WideToUtf8(std::wstring_view wide) { return FromWide(CP_UTF8, wide); }
std::wstring Utf8ToWide(std::string_view utf8) { return ToWide(CP_UTF8, utf8); }

}  // namespace corva::win
