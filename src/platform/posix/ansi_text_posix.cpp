#include "platform/ansi_text.h"

// On the host text is kept as the bytes it arrives in.
namespace corva {

std::string AnsiToUtf8(std::string_view ansi) { return std::string(ansi); }

std::string Utf8ToAnsi(std::string_view utf8) { return std::string(utf8); }

bool IsAnsiLeadByte(unsigned char) { return false; }

}  // namespace corva
