#include <windows.h>

#include "platform/win/ansi.h"
#include "platform/zip/zip_names.h"

namespace corva::zip {

bool IsAnsiLeadByte(unsigned char byte) { return ::IsDBCSLeadByteEx(CP_THREAD_ACP, byte) != FALSE; }

std::string DecodeEntryName(std::string_view stored, bool utf8) {
  if (!utf8) return std::string(stored);
  return win::WideToAnsi(win::Utf8ToWide(stored));
}

}  // namespace corva::zip
