#pragma once

// The SHA-256 of a whole file, read in pieces with read sharing, so that a program that
// runs (held open by the system, readable by others) can be hashed.

#include <string>

namespace corva {

// 64 lower-case hex digits; "" when the file is missing or cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace corva
