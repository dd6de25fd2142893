#include "platform/drive_choice.h"

#include <cstring>

namespace corva {

std::string SystemDriveRoot(std::string_view systemDirectory) {
  if (systemDirectory.size() < 3) return std::string(kFallbackSystemRoot);
  return std::string(systemDirectory.substr(0, 3));
}

std::vector<std::string> SplitDriveStrings(const char* buffer, std::size_t size) {
  std::vector<std::string> roots;
  std::size_t at = 0;
  while (at < size && buffer[at] != '\0') {
    const void* end = std::memchr(buffer + at, '\0', size - at);
    if (end == nullptr) break;
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - (buffer + at));
    roots.emplace_back(buffer + at, length);
    at += length + 1;
  }
  return roots;
}

std::string ChooseDrive(std::string_view systemRoot, const std::vector<DriveEntry>& drives) {
  for (const DriveEntry& drive : drives) {
    if (drive.root == systemRoot) continue;
    if (drive.type == DriveType::CdRom || drive.type == DriveType::Removable) continue;
    return drive.root;
  }
  return std::string(systemRoot);
}

}  // namespace corva
