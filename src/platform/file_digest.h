#pragma once

// The SHA-256 of a whole file, read in pieces through a handle that shares reading only:
// a program that runs (mapped by the system, readable by others) can be hashed, and while
// the handle is open nobody can write, delete or rename the file (on Windows), so the file
// at its path holds the bytes that were hashed.

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace corva {

struct THeldDigest {
  std::string sha256;                  // 64 lower-case hex digits; "" when missing or unreadable
  std::unique_ptr<fs::HeldFile> file;  // the handle it was read through; null with ""
};

// Hashes the file at `path` and keeps it open: whoever starts the program holds `file`
// until the process has started, then lets it go.
THeldDigest HoldAndHash(const std::string& path);

}  // namespace corva
