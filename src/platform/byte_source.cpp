/*
 * Copies a requested range out of memory, or throws without touching the buffer.
 */
#include "platform/byte_source.h"

#include <cstring>

namespace corva {

void MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  // Subtracting after the offset test avoids the overflow that offset + size could have.
  if (offset > bytes_.size() || size > bytes_.size() - offset) throw ReadError("read past the end");
  if (size > 0) std::memcpy(buffer, bytes_.data() + offset, size);
}

}  // namespace corva
