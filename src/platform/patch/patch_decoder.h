#pragma once

// Rebuilds a new program from the old one and a patch (patch_format.h), streaming: the old
// program is read at the offsets the control stream asks, the new one written in order,
// in constant memory whatever their sizes (three inflaters and a few fixed buffers).
//
// Error model: the decoder answers a PatchStatus and never throws. Every length and
// offset is checked against what remains before it is used; the new program's bytes reach
// the sink only once the triple that makes them has passed those checks, but a patch that
// fails may already have written part of the program: the caller discards it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/byte_sink.h"
#include "platform/byte_source.h"

namespace corva::patch {

enum class PatchStatus {
  kOk,
  kBadHeader,      // not this format or version, or cut short inside its header
  kBadControl,     // a negative add or copy length, or a value in no encoder's form
  kPastNewSize,    // a triple would write past the new program's announced size
  kSeekOutside,    // an add that reads outside the old program, or a seek out of it
  kStreamCut,      // a stream, or the file, ends before what the header or control asks
  kStreamCorrupt,  // compressed data zlib refuses (its checksum included)
  kTrailingBytes,  // a stream or the file holds bytes after what the new program needs
  kCancelled,      // the progress callback answered false
  kReadFailed,     // the patch or the old program could not be read
  kSinkFailed,     // the sink (which receives the new program in order) answered false
};

// Called as the new program grows, with the bytes written so far; answering false stops.
using PatchProgress = std::function<bool(std::uint64_t written)>;

// The new program's size as the patch's header announces it; nullopt for a header that is
// not one (kBadHeader) or cannot be read.
std::optional<std::uint64_t> AnnouncedNewSize(ByteSource& patch);

// Writes the program that `patch` makes of `oldProgram` to `sink`. kOk only when every
// stream ended exactly where the new program did and the file holds nothing after them.
PatchStatus ApplyPatch(ByteSource& patch, ByteSource& oldProgram, ByteSink& sink,
                       const PatchProgress& progress = {});

}  // namespace corva::patch
