#include "platform/zip/zip_names.h"

// On the host names are kept as the archive stores them.
namespace corva::zip {

bool IsAnsiLeadByte(unsigned char) { return false; }

std::string DecodeEntryName(std::string_view stored, bool) { return std::string(stored); }

}  // namespace corva::zip
