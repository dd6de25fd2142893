#pragma once

// Counts the bytes it is given instead of keeping them, so that a fuzz input that declares
// gigabytes costs no memory.

#include <cstddef>
#include <cstdint>

#include "platform/byte_sink.h"

namespace corva::test {

class CountingSink : public ByteSink {
 public:
  bool Write(const std::uint8_t*, std::size_t size) override {
    written += size;
    return true;
  }
  std::uint64_t written = 0;
};

}  // namespace corva::test
