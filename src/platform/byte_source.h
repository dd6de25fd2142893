#pragma once

// Random access to the bytes of a file or a buffer: how the configuration block and the
// package archive are read. Size and ReadAt throw ReadError when they cannot answer, and
// ReadAt also when it cannot read exactly `size` bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace corva {

class ReadError : public TError {
 public:
  using TError::TError;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() = 0;
  virtual void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

// Bytes held in memory; they must outlive the source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() override { return bytes_.size(); }
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace corva
