#pragma once

// Sinks that keep what they are given, for comparing an entry's content or a response
// body in tests.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/http_client.h"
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

class StringBodySink : public http::THttpBodySink {
 public:
  void Write(const char* data, std::size_t size) override { text.append(data, size); }
  std::string text;
};

}  // namespace corva::test
