#pragma once

// A file operation that answered false, as the failure a download or a rebuild reports: a
// full disk is a kind of its own, anything else kFile, with the system's code and words.

#include <string>

#include "platform/failure.h"
#include "platform/file_system.h"

namespace corva {

// Call at once after the operation of `fileSystem` that failed.
inline TFailure FileFailure(fs::FileSystem& fileSystem, const std::string& what) {
  const std::uint32_t code = fileSystem.LastErrorCode();
  return TFailure(fs::IsDiskFull(code) ? TFailureKind::kDiskFull : TFailureKind::kFile,
                  what + ": " + fileSystem.LastErrorText(), code);
}

[[noreturn]] inline void ThrowFileFailure(fs::FileSystem& fileSystem, const std::string& what) {
  throw FileFailure(fileSystem, what);
}

}  // namespace corva
