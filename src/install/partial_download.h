#pragma once

// A package download kept for the next start: the temporary download, as far as it came,
// and beside it a record of what it is part of. Only a download whose size and SHA-256 were
// known before its first byte is kept; the whole file is checked against them at the end.
// The record is read back as outside input (anyone who can write the folder can write it):
// a plain function over its bytes, bounded.
//
//   CorvaPartial 1
//   url <the package URL the bytes came from>
//   size <the package's size in bytes, decimal, 1 to 2^63-1>
//   sha256 <the package's SHA-256, 64 hex digits>
//   validator <the server's strong ETag or Last-Modified for If-Range>
//
// Lines end with LF, in this order, each once; values hold no control characters.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "install/install_files.h"
#include "platform/file_system.h"

namespace corva {

// A record is never larger: a URL of up to 2,048 characters and a validator of up to 256.
inline constexpr std::size_t kMaxPartialRecordSize = 4096;

struct TPartialRecord {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string validator;

  bool operator==(const TPartialRecord&) const = default;
};

// nullopt for anything but a well-formed record of at most kMaxPartialRecordSize bytes with
// a size above 0, a digest of 64 hex digits and a validator that is not empty.
std::optional<TPartialRecord> ParsePartialRecord(std::string_view bytes);
std::string FormatPartialRecord(const TPartialRecord& record);

// The record beside the temporary download; nullopt when there is none, it cannot be read
// or it is not well formed.
std::optional<TPartialRecord> ReadPartialRecord(fs::FileSystem& fileSystem, const TInstallFiles& files);
// Writes the record; false (and no record left) when it cannot be written.
bool WritePartialRecord(fs::FileSystem& fileSystem, const TInstallFiles& files, const TPartialRecord& record);

// The size of the temporary download when a well-formed record stands beside it and the
// download is not longer than the package it is part of; nullopt otherwise.
std::optional<std::uint64_t> KeptPartialSize(fs::FileSystem& fileSystem, const TInstallFiles& files,
                                             const TPartialRecord& record);

}  // namespace corva
