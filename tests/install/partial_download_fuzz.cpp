// Arbitrary bytes where the kept download's record goes: the parser may refuse them, never
// crash or read out of bounds, and a record it takes reads back the same once written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "install/partial_download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto record = corva::ParsePartialRecord(bytes)) {
    if (corva::ParsePartialRecord(corva::FormatPartialRecord(*record)) != record) std::abort();
  }
  return 0;
}
