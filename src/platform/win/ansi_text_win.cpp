#include <windows.h>

#include "platform/ansi_text.h"
#include "platform/win/ansi.h"

namespace corva {

std::string AnsiToUtf8(std::string_view ansi) { return win::WideToUtf8(win::AnsiToWide(ansi)); }

std::string Utf8ToAnsi(std::string_view utf8) { return win::WideToAnsi(win::Utf8ToWide(utf8)); }

bool IsAnsiLeadByte(unsigned char byte) { return ::IsDBCSLeadByteEx(CP_THREAD_ACP, byte) != FALSE; }

}  // namespace corva
