// Any bytes as a package: opening either succeeds or throws one of the package failure
// classes, and every entry either decodes or reports its fault, within bounded memory.

#include <cstddef>
#include <cstdint>

#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_names.h"
#include "platform/zip/zip_reader.h"
#include "support/counting_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corva::zip;
  corva::MemorySource source(Bytes(data, size));
  try {
    ZipReader reader(source);
    reader.ForEachEntry([&](const ZipEntry& entry) {
      const std::string_view bare = BareName(entry.name);
      (void)IsSafeFileName(bare);
      (void)MatchesMask(bare, "*.exe");
      EntryData located{};
      if (reader.Locate(entry, located) != EntryStatus::kOk) return true;
      corva::test::CountingSink sink;
      if (reader.Decode(entry, located, sink) == EntryStatus::kOk && sink.written != entry.uncompressedSize) {
        __builtin_trap();
      }
      return true;
    });
  } catch (const corva::EAbException&) {
  }
  return 0;
}
