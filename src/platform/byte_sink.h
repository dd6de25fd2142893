#pragma once

// Bytes received in order: an archive entry's data, a program rebuilt from a patch. The
// writer stops when Write answers false and reports that its sink failed.

#include <cstddef>
#include <cstdint>

namespace corva {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

}  // namespace corva
