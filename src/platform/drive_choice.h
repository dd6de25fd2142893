#pragma once

// Which drive holds the install folder: the first drive, in the system's order, that is
// neither the system drive nor a CD-ROM or removable drive; the system drive when there
// is none. Plain rules over data, so the Windows layer only gathers the drive list.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corva {

// The values GetDriveTypeA answers, so the rules can be stated without <windows.h>.
enum class DriveType : unsigned {
  Unknown = 0,
  NoRootDir = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

struct DriveEntry {
  std::string root;  // "D:\"
  DriveType type;
};

// Used when the system folder cannot be read.
inline constexpr std::string_view kFallbackSystemRoot = "C:\\";

// The system drive root: the first three characters of the system folder path, or
// kFallbackSystemRoot when the path is too short to hold one.
std::string SystemDriveRoot(std::string_view systemDirectory);

// The roots in a GetLogicalDriveStringsA buffer: zero-terminated texts, ended by an empty
// one. A root that runs into the end of the buffer is dropped.
std::vector<std::string> SplitDriveStrings(const char* buffer, std::size_t size);

// The chosen drive root. The system root is compared exactly, letter case included.
std::string ChooseDrive(std::string_view systemRoot, const std::vector<DriveEntry>& drives);

}  // namespace corva
