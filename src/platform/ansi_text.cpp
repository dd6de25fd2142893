/*
 * Finds separators by walking a path from its start, because a byte's role depends on the one
 * before it.
 */
#include "platform/ansi_text.h"

namespace corva {

std::size_t AfterLastSeparator(std::string_view path, std::string_view separators, LeadBytePredicate isLeadByte) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (isLeadByte(static_cast<unsigned char>(path[i]))) {
      ++i;  // the trail byte belongs to the character
    } else if (separators.find(path[i]) != std::string_view::npos) {
      // For "C:\" followed by a lead byte and the trail byte 0x5C, the result stays 3.
      end = i + 1;
    }
  }
  return end;
}

bool EndsWithBackslash(std::string_view path, LeadBytePredicate isLeadByte) {
  return !path.empty() && AfterLastSeparator(path, "\\", isLeadByte) == path.size();
}

}  // namespace corva
