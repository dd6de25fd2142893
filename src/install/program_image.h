#pragma once

// Whether an installed program is whole as far as its own headers tell, read over bytes:
// what the start-up recovery asks before it lets the kept old program go. A program whose
// data never reached the disk (a power cut right after its rename) is cut short or reads
// as zeros, and fails this.

#include "platform/byte_source.h"

namespace corva {

// "MZ", a PE header where the DOS header points, and every section's data inside the
// file. Data appended after the last section (a signature, the settings block) is fine.
// False, never an exception, when the bytes cannot be read.
bool IsWholeProgram(ByteSource& image);

}  // namespace corva
