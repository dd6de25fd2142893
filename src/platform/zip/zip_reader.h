#pragma once

// Reads a ZIP archive from a random-access source: locates and checks the central
// directory, visits its entries in order, and streams one entry's data to a sink.
//
// Error model: opening throws the classes of zip_errors.h (empty source, no end record,
// damaged directory, entries whose data overlap); a read failure of the source throws
// ReadError. Extracting an entry never throws: it answers an EntryStatus, and the
// caller skips a failed entry. Memory stays bounded whatever the archive claims: the
// directory is walked, keeping only 16 bytes per entry it really holds, and data passes
// through two fixed buffers per thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/byte_sink.h"
#include "platform/byte_source.h"
#include "platform/zip/zip_format.h"

namespace corva::zip {

// Receives an entry's data in order. Answering false stops the entry (kSinkFailed).
using EntrySink = ByteSink;

enum class EntryStatus {
  kOk,
  kEncrypted,
  kUnsupportedMethod,
  kBadLocalHeader,  // missing, damaged, or its data lies outside the entries' area
  kCorruptData,     // the Deflate stream is invalid or ends early
  kSizeMismatch,    // the data runs past, or stops short of, the declared size
  kCrcMismatch,
  kSinkFailed,
  kReadFailed,
};

// Where an entry's data lies, once its local header has been checked.
struct EntryData {
  std::uint64_t offset;
  std::uint64_t size;
};

class ZipReader {
 public:
  // Percent of the directory read so far.
  using DirectoryProgress = std::function<void(std::uint8_t percent)>;

  // Reads and checks the whole central directory and every local header. Throws
  // EAbBadStream for an empty source, EAbUnhandledType when there is no end record,
  // EAbZipInvalid when the directory is damaged, cut short or lies outside the source, or
  // when two entries' headers and data overlap: entries that share data multiply a small
  // archive into a huge extraction.
  explicit ZipReader(ByteSource& source, const DirectoryProgress& progress = {});

  std::uint64_t EntryCount() const { return entryCount_; }

  // Calls `visit` for each entry in central-directory order until it answers false.
  void ForEachEntry(const std::function<bool(const ZipEntry&)>& visit);

  // Checks that the entry can be decoded and finds its data: kOk and the data's place,
  // or the reason it cannot be extracted. Reads only the local header.
  EntryStatus Locate(const ZipEntry& entry, EntryData& data);

  // Streams the decoded data of a located entry into `sink`, checking size and CRC-32.
  // On failure part of the data may already have reached the sink.
  EntryStatus Decode(const ZipEntry& entry, const EntryData& data, EntrySink& sink);

 private:
  // Where an entry's local header and data lie.
  struct LocalPlace {
    std::uint64_t headerOffset;
    std::uint64_t dataOffset;
    std::uint16_t flags;  // of the local header
  };

  void WalkDirectory(const std::function<bool(const ZipEntry&)>& visit);
  // Nothing when the local header is missing or damaged, or the header or data reach
  // past the entries' area. Throws EAbReadError.
  std::optional<LocalPlace> FindLocal(const ZipEntry& entry);
  EntryStatus CopyStored(const ZipEntry& entry, const EntryData& data, EntrySink& sink);
  EntryStatus Inflate(const ZipEntry& entry, const EntryData& data, EntrySink& sink);

  ByteSource& source_;
  std::uint64_t baseOffset_ = 0;  // bytes in front of the archive (a stub or prefix)
  std::uint64_t directoryStart_ = 0;
  std::uint64_t directorySize_ = 0;
  std::uint64_t entryCount_ = 0;
};

}  // namespace corva::zip
