#include "platform/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/zip/zip_errors.h"

namespace corva::zip {
namespace {

// Directory reads and data pass through buffers of this size.
constexpr std::size_t kChunkSize = 256 * 1024;

// A window over the central directory, refilled from the source as the walk moves on, so
// that the many small headers cost few reads.
class DirectoryWindow {
 public:
  DirectoryWindow(ByteSource& source, std::uint64_t limit) : source_(source), limit_(limit) {}

  // The bytes [offset, offset + size); the caller has checked that they end by the limit.
  Bytes View(std::uint64_t offset, std::size_t size) {
    if (offset < start_ || offset - start_ > buffer_.size() || size > buffer_.size() - (offset - start_)) {
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::max(size, kChunkSize), limit_ - offset));
      buffer_.resize(length);
      source_.ReadAt(offset, buffer_.data(), length);
      start_ = offset;
    }
    return Bytes(buffer_).subspan(static_cast<std::size_t>(offset - start_), size);
  }

 private:
  ByteSource& source_;
  std::uint64_t limit_;
  std::uint64_t start_ = 0;
  std::vector<std::uint8_t> buffer_;
};

class Inflater {
 public:
  Inflater() : ok_(inflateInit2(&stream_, -MAX_WBITS) == Z_OK) {}
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_;
};

std::uint32_t UpdateCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

std::vector<std::uint8_t> ReadBytes(ByteSource& source, std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  source.ReadAt(offset, bytes.data(), size);
  return bytes;
}

bool StartsWithCentralHeader(ByteSource& source, std::uint64_t offset) {
  if (source.Size() < 4 || offset > source.Size() - 4) return false;
  return ReadLe32(ReadBytes(source, offset, 4), 0) == kCentralHeaderSignature;
}

// The input and output buffers of every reader on this thread, allocated once and never
// zeroed: fresh zeroed buffers for each entry cost far more than a small entry's data.
// Decoding never nests on one thread, so one pair serves all.
std::uint8_t* ThreadBuffers() {
  thread_local const auto buffers = std::make_unique_for_overwrite<std::uint8_t[]>(2 * kChunkSize);
  return buffers.get();
}

// Whether any two of the [start, end) ranges overlap.
bool AnyOverlap(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) return true;
  }
  return false;
}

}  // namespace

ZipReader::ZipReader(ByteSource& source, const DirectoryProgress& progress) : source_(source) {
  const std::uint64_t size = source.Size();
  if (size == 0) throw EAbBadStream("the archive is empty");

  const auto tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize));
  const std::uint64_t tailStart = size - tailSize;
  const std::vector<std::uint8_t> tail = ReadBytes(source, tailStart, tailSize);
  const auto endInTail = FindDirectoryEnd(tail);
  if (!endInTail) throw EAbUnhandledType("not a ZIP archive: no end of central directory");
  std::uint64_t directoryEnd = tailStart + *endInTail;
  DirectoryEnd end = *ParseDirectoryEnd(Bytes(tail).subspan(*endInTail));
  bool zip64 = false;

  if (end.needsZip64 && directoryEnd >= kZip64LocatorSize) {
    const auto locator = ReadBytes(source, directoryEnd - kZip64LocatorSize, kZip64LocatorSize);
    if (const auto recordOffset = ParseZip64Locator(locator)) {
      if (*recordOffset > directoryEnd || directoryEnd - *recordOffset < kZip64EndSize) {
        throw EAbZipInvalid("ZIP64 end record outside the archive");
      }
      const auto zip64End = ParseZip64DirectoryEnd(ReadBytes(source, *recordOffset, kZip64EndSize));
      if (!zip64End) throw EAbZipInvalid("damaged ZIP64 end record");
      end = *zip64End;
      directoryEnd = *recordOffset;
      zip64 = true;
    }
  }

  // The directory ends where the end record begins; a difference from its stated offset is
  // data in front of the archive, unless a directory really starts at the stated offset.
  if (end.directorySize > directoryEnd || end.directoryOffset > directoryEnd - end.directorySize) {
    throw EAbZipInvalid("central directory outside the archive");
  }
  directorySize_ = end.directorySize;
  baseOffset_ = directoryEnd - end.directorySize - end.directoryOffset;
  if (baseOffset_ > 0 && StartsWithCentralHeader(source, end.directoryOffset)) baseOffset_ = 0;
  directoryStart_ = baseOffset_ + end.directoryOffset;
  entryCount_ = end.entryCount;
  if (entryCount_ > directorySize_ / kCentralHeaderSize) throw EAbZipInvalid("more entries than the directory holds");

  std::uint64_t found = 0;
  std::uint8_t reported = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> occupied;  // header and data of each entry
  WalkDirectory([&](const ZipEntry& entry) {
    ++found;
    // An entry whose header cannot be found is never extracted, so it shares nothing.
    if (const auto local = FindLocal(entry)) {
      occupied.emplace_back(local->headerOffset, local->dataOffset + entry.compressedSize);
    }
    const auto percent =
        static_cast<std::uint8_t>(entryCount_ == 0 ? 100 : std::min<std::uint64_t>(100, found * 100 / entryCount_));
    if (progress && percent != reported) progress(percent);
    reported = percent;
    return true;
  });
  // Writers without ZIP64 let the 16-bit count wrap past 65,535 entries.
  const bool countMatches = zip64 ? found == entryCount_ : (found & 0xFFFF) == entryCount_;
  if (!countMatches) throw EAbZipInvalid("the directory holds another number of entries than stated");
  if (AnyOverlap(occupied)) throw EAbZipInvalid("entries share their data");
  entryCount_ = found;
}

void ZipReader::ForEachEntry(const std::function<bool(const ZipEntry&)>& visit) { WalkDirectory(visit); }

// Headers follow one another until the directory's end or the first bytes that are not a
// header; a header that is cut short or inconsistent makes the directory invalid.
void ZipReader::WalkDirectory(const std::function<bool(const ZipEntry&)>& visit) {
  const std::uint64_t limit = directoryStart_ + directorySize_;
  DirectoryWindow window(source_, limit);
  for (std::uint64_t offset = directoryStart_; limit - offset >= 4;) {
    if (ReadLe32(window.View(offset, 4), 0) != kCentralHeaderSignature) return;
    if (limit - offset < kCentralHeaderSize) throw EAbZipInvalid("central directory cut short");
    const CentralHeader header = *ParseCentralHeader(window.View(offset, kCentralHeaderSize));
    offset += kCentralHeaderSize;
    if (limit - offset < header.VariableSize()) throw EAbZipInvalid("central directory cut short");
    const auto entry = ParseCentralEntry(header, window.View(offset, header.VariableSize()));
    if (!entry) throw EAbZipInvalid("damaged central directory header");
    offset += header.VariableSize();
    if (!visit(*entry)) return;
  }
}

std::optional<ZipReader::LocalPlace> ZipReader::FindLocal(const ZipEntry& entry) {
  // Entries lie in front of the directory.
  const std::uint64_t area = directoryStart_ - baseOffset_;
  if (entry.localHeaderOffset > area || area - entry.localHeaderOffset < kLocalHeaderSize) return std::nullopt;
  const std::uint64_t headerOffset = baseOffset_ + entry.localHeaderOffset;
  std::uint8_t fixed[kLocalHeaderSize];
  source_.ReadAt(headerOffset, fixed, sizeof fixed);
  const auto header = ParseLocalHeader(Bytes(fixed, sizeof fixed));
  if (!header) return std::nullopt;
  const std::uint64_t dataOffset = headerOffset + header->Size();
  if (dataOffset > directoryStart_ || entry.compressedSize > directoryStart_ - dataOffset) return std::nullopt;
  return LocalPlace{headerOffset, dataOffset, header->flags};
}

EntryStatus ZipReader::Locate(const ZipEntry& entry, EntryData& data) {
  if (entry.IsEncrypted()) return EntryStatus::kEncrypted;
  if (entry.method != kMethodStored && entry.method != kMethodDeflated) return EntryStatus::kUnsupportedMethod;
  std::optional<LocalPlace> local;
  try {
    local = FindLocal(entry);
  } catch (const ReadError&) {
    return EntryStatus::kReadFailed;
  }
  if (!local) return EntryStatus::kBadLocalHeader;
  if ((local->flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0) return EntryStatus::kEncrypted;
  // Sizes and CRC come from the central directory, which holds them even when the local
  // header defers them to a data descriptor; the descriptor itself is never needed.
  data = EntryData{local->dataOffset, entry.compressedSize};
  return EntryStatus::kOk;
}

EntryStatus ZipReader::Decode(const ZipEntry& entry, const EntryData& data, EntrySink& sink) {
  try {
    return entry.method == kMethodStored ? CopyStored(entry, data, sink) : Inflate(entry, data, sink);
  } catch (const ReadError&) {
    return EntryStatus::kReadFailed;
  }
}

EntryStatus ZipReader::CopyStored(const ZipEntry& entry, const EntryData& data, EntrySink& sink) {
  if (data.size != entry.uncompressedSize) return EntryStatus::kSizeMismatch;
  std::uint8_t* buffer = ThreadBuffers();
  std::uint32_t crc = UpdateCrc(0, nullptr, 0);
  for (std::uint64_t done = 0; done < data.size;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, data.size - done));
    source_.ReadAt(data.offset + done, buffer, length);
    crc = UpdateCrc(crc, buffer, length);
    if (!sink.Write(buffer, length)) return EntryStatus::kSinkFailed;
    done += length;
  }
  return crc == entry.crc32 ? EntryStatus::kOk : EntryStatus::kCrcMismatch;
}

// Output is checked against the declared size before it reaches the sink, so a stream
// that expands without end stops one buffer past the declared size.
EntryStatus ZipReader::Inflate(const ZipEntry& entry, const EntryData& data, EntrySink& sink) {
  Inflater inflater;
  if (!inflater.ok()) return EntryStatus::kCorruptData;
  z_stream& stream = inflater.stream();
  std::uint8_t* input = ThreadBuffers();
  std::uint8_t* output = input + kChunkSize;
  std::uint64_t consumed = 0;
  std::uint64_t written = 0;
  std::uint32_t crc = UpdateCrc(0, nullptr, 0);
  for (int result = Z_OK; result != Z_STREAM_END;) {
    if (stream.avail_in == 0) {
      if (consumed == data.size) return EntryStatus::kCorruptData;
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, data.size - consumed));
      source_.ReadAt(data.offset + consumed, input, length);
      consumed += length;
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(length);
    }
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(kChunkSize);
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) return EntryStatus::kCorruptData;
    const std::size_t produced = kChunkSize - stream.avail_out;
    if (produced > entry.uncompressedSize - written) return EntryStatus::kSizeMismatch;
    crc = UpdateCrc(crc, output, produced);
    if (produced > 0 && !sink.Write(output, produced)) return EntryStatus::kSinkFailed;
    written += produced;
  }
  if (written != entry.uncompressedSize) return EntryStatus::kSizeMismatch;
  return crc == entry.crc32 ? EntryStatus::kOk : EntryStatus::kCrcMismatch;
}

}  // namespace corva::zip
