#pragma once

// An entry sink that keeps what it is given, for comparing an entry's content in tests.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/zip/zip_reader.h"

namespace corva::test {

class StringSink : public zip::EntrySink {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    text.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  std::string text;
};

}  // namespace corva::test
