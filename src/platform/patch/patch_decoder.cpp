#include "platform/patch/patch_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "platform/patch/patch_format.h"

namespace corva::patch {
namespace {

constexpr std::size_t kInputChunk = 16 * 1024;  // compressed bytes read at once, per stream
constexpr std::size_t kWorkChunk = 64 * 1024;   // new program bytes made at once

// One zlib stream lying at [begin, end) of the patch, inflated on demand.
class StreamReader {
 public:
  StreamReader(ByteSource& patch, std::uint64_t begin, std::uint64_t end)
      : patch_(patch), next_(begin), end_(end), ok_(inflateInit(&stream_) == Z_OK) {}
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() {
    if (ok_) inflateEnd(&stream_);
  }

  // Exactly `size` bytes of the stream into `out`.
  PatchStatus Read(std::uint8_t* out, std::size_t size) {
    std::size_t produced = 0;
    const PatchStatus status = Pull(out, size, produced);
    if (status != PatchStatus::kOk) return status;
    return produced == size ? PatchStatus::kOk : PatchStatus::kStreamCut;
  }

  // kOk when the stream ends here, its compressed bytes used up to the end of its range.
  PatchStatus Finish() {
    std::uint8_t probe = 0;
    std::size_t produced = 0;
    const PatchStatus status = Pull(&probe, 1, produced);
    if (status != PatchStatus::kOk) return status;
    if (produced != 0 || stream_.avail_in != 0 || next_ != end_) return PatchStatus::kTrailingBytes;
    return PatchStatus::kOk;
  }

 private:
  // Up to `size` bytes into `out`, fewer only where the stream ends.
  PatchStatus Pull(std::uint8_t* out, std::size_t size, std::size_t& produced) {
    if (!ok_) return PatchStatus::kStreamCorrupt;
    produced = 0;
    while (produced < size && !ended_) {
      if (stream_.avail_in == 0) {
        if (next_ == end_) return PatchStatus::kStreamCut;
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kInputChunk, end_ - next_));
        patch_.ReadAt(next_, input_.data(), length);
        next_ += length;
        stream_.next_in = input_.data();
        stream_.avail_in = static_cast<uInt>(length);
      }
      stream_.next_out = out + produced;
      stream_.avail_out = static_cast<uInt>(size - produced);
      const int result = inflate(&stream_, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END) return PatchStatus::kStreamCorrupt;
      produced = size - stream_.avail_out;
      ended_ = result == Z_STREAM_END;
    }
    return PatchStatus::kOk;
  }

  ByteSource& patch_;
  std::uint64_t next_;  // the next compressed byte not yet read
  std::uint64_t end_;
  z_stream stream_{};
  bool ok_;
  bool ended_ = false;
  std::array<std::uint8_t, kInputChunk> input_{};
};

struct TTriple {
  std::int64_t add;
  std::int64_t copy;
  std::int64_t seek;
};

PatchStatus ReadTriple(StreamReader& control, TTriple& triple) {
  std::array<std::uint8_t, kControlTripleSize> bytes{};
  if (const PatchStatus status = control.Read(bytes.data(), bytes.size()); status != PatchStatus::kOk) return status;
  std::int64_t* fields[] = {&triple.add, &triple.copy, &triple.seek};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value =
        ReadControlValue(std::span<const std::uint8_t, kControlValueSize>(bytes.data() + i * kControlValueSize, kControlValueSize));
    if (!value) return PatchStatus::kBadControl;
    *fields[i] = *value;
  }
  return triple.add < 0 || triple.copy < 0 ? PatchStatus::kBadControl : PatchStatus::kOk;
}

class Decoder {
 public:
  Decoder(ByteSource& patch, const TPatchHeader& header, ByteSource& oldProgram, ByteSink& sink,
          const PatchProgress& progress)
      : header_(header),
        oldProgram_(oldProgram),
        oldSize_(oldProgram.Size()),
        sink_(sink),
        progress_(progress),
        control_(patch, kPatchHeaderSize, kPatchHeaderSize + header.controlSize),
        diff_(patch, kPatchHeaderSize + header.controlSize, kPatchHeaderSize + header.controlSize + header.diffSize),
        extra_(patch, kPatchHeaderSize + header.controlSize + header.diffSize, patch.Size()),
        work_(std::make_unique_for_overwrite<std::uint8_t[]>(2 * kWorkChunk)) {}

  PatchStatus Run() {
    while (written_ < header_.newSize) {
      TTriple triple{};
      if (const PatchStatus status = Step(triple); status != PatchStatus::kOk) return status;
    }
    for (StreamReader* stream : {&control_, &diff_, &extra_}) {
      if (const PatchStatus status = stream->Finish(); status != PatchStatus::kOk) return status;
    }
    return PatchStatus::kOk;
  }

 private:
  PatchStatus Step(TTriple& triple) {
    if (const PatchStatus status = ReadTriple(control_, triple); status != PatchStatus::kOk) return status;
    const auto add = static_cast<std::uint64_t>(triple.add);
    const auto copy = static_cast<std::uint64_t>(triple.copy);
    const std::uint64_t remaining = header_.newSize - written_;
    if (add > remaining || copy > remaining - add) return PatchStatus::kPastNewSize;
    if (add > oldSize_ - oldPosition_) return PatchStatus::kSeekOutside;
    if (const PatchStatus status = Add(add); status != PatchStatus::kOk) return status;
    if (const PatchStatus status = Copy(copy); status != PatchStatus::kOk) return status;
    const std::uint64_t magnitude =
        triple.seek < 0 ? static_cast<std::uint64_t>(-triple.seek) : static_cast<std::uint64_t>(triple.seek);
    if (triple.seek < 0 ? magnitude > oldPosition_ : magnitude > oldSize_ - oldPosition_)
      return PatchStatus::kSeekOutside;
    oldPosition_ = triple.seek < 0 ? oldPosition_ - magnitude : oldPosition_ + magnitude;
    return PatchStatus::kOk;
  }

  // `size` bytes of the diff stream added to the old program from the old position.
  PatchStatus Add(std::uint64_t size) {
    std::uint8_t* diff = work_.get();
    std::uint8_t* old = diff + kWorkChunk;
    for (std::uint64_t done = 0; done < size;) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kWorkChunk, size - done));
      if (const PatchStatus status = diff_.Read(diff, length); status != PatchStatus::kOk) return status;
      oldProgram_.ReadAt(oldPosition_, old, length);
      for (std::size_t i = 0; i < length; ++i) diff[i] = static_cast<std::uint8_t>(diff[i] + old[i]);
      if (const PatchStatus status = Emit(diff, length); status != PatchStatus::kOk) return status;
      oldPosition_ += length;
      done += length;
    }
    return PatchStatus::kOk;
  }

  // `size` bytes of the extra stream as they are.
  PatchStatus Copy(std::uint64_t size) {
    for (std::uint64_t done = 0; done < size;) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kWorkChunk, size - done));
      if (const PatchStatus status = extra_.Read(work_.get(), length); status != PatchStatus::kOk) return status;
      if (const PatchStatus status = Emit(work_.get(), length); status != PatchStatus::kOk) return status;
      done += length;
    }
    return PatchStatus::kOk;
  }

  PatchStatus Emit(const std::uint8_t* data, std::size_t size) {
    if (!sink_.Write(data, size)) return PatchStatus::kSinkFailed;
    written_ += size;
    if (progress_ && !progress_(written_)) return PatchStatus::kCancelled;
    return PatchStatus::kOk;
  }

  const TPatchHeader header_;
  ByteSource& oldProgram_;
  const std::uint64_t oldSize_;
  ByteSink& sink_;
  const PatchProgress& progress_;
  StreamReader control_;
  StreamReader diff_;
  StreamReader extra_;
  std::unique_ptr<std::uint8_t[]> work_;
  std::uint64_t written_ = 0;
  std::uint64_t oldPosition_ = 0;  // never past oldSize_
};

// The header, once its streams are known to lie inside the file.
std::optional<TPatchHeader> ReadHeader(ByteSource& patch, PatchStatus& status) {
  const std::uint64_t size = patch.Size();
  std::array<std::uint8_t, kPatchHeaderSize> bytes{};
  if (size < kPatchHeaderSize) {
    status = PatchStatus::kBadHeader;
    return std::nullopt;
  }
  patch.ReadAt(0, bytes.data(), bytes.size());
  const auto header = ParsePatchHeader(bytes);
  if (!header) {
    status = PatchStatus::kBadHeader;
  } else if (header->controlSize > size - kPatchHeaderSize ||
             header->diffSize > size - kPatchHeaderSize - header->controlSize) {
    status = PatchStatus::kStreamCut;
  } else {
    return header;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> AnnouncedNewSize(ByteSource& patch) {
  try {
    PatchStatus status = PatchStatus::kOk;
    const auto header = ReadHeader(patch, status);
    if (header) return header->newSize;
  } catch (const ReadError&) {
  }
  return std::nullopt;
}

PatchStatus ApplyPatch(ByteSource& patch, ByteSource& oldProgram, ByteSink& sink, const PatchProgress& progress) {
  try {
    PatchStatus status = PatchStatus::kOk;
    const auto header = ReadHeader(patch, status);
    if (!header) return status;
    // Its buffers (some 50 KiB) stay off the caller's stack.
    const auto decoder = std::make_unique<Decoder>(patch, *header, oldProgram, sink, progress);
    return decoder->Run();
  } catch (const ReadError&) {
    return PatchStatus::kReadFailed;
  }
}

}  // namespace corva::patch
