#pragma once

// What tells a file's version apart without reading it: its size, its last write time and
// the file's own id on its volume. The system answers from the file's metadata
// (GetFileInformationByHandle on Windows, stat on the host); no byte of data is read.

#include <cstdint>
#include <optional>
#include <string>

namespace corva {

struct TFileIdentity {
  std::uint64_t size = 0;
  std::uint64_t writeTime = 0;  // in the system's own units
  std::uint64_t volume = 0;     // the volume's serial number (the device on the host)
  std::uint64_t index = 0;      // the file's index on its volume (the inode on the host)

  bool operator==(const TFileIdentity&) const = default;
};

// The identity of the plain file at `path`; nullopt when there is none, it is a link, or
// the system does not say.
std::optional<TFileIdentity> ReadFileIdentity(const std::string& path);

}  // namespace corva
