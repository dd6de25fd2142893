#pragma once

// The package given with --package: its digest for "PackageSha256", and whether the
// launcher can install it. A launcher packed for a package it cannot install fails on
// every desktop, so the packer asks the installation's own reader and program rule
// (platform/zip) before it writes anything.

#include <cstdint>
#include <string>

#include "platform/byte_sink.h"
#include "platform/byte_source.h"
#include "platform/sha256.h"
#include "platform/zip/zip_reader.h"

namespace corva::packer {

// The SHA-256 of the package as 64 lower-case hex digits. Read failures throw ReadError.
std::string PackageSha256(ByteSource& package);

// Throws PackError, naming the package as `shownAs` (the option or word and the path the
// admin gave), unless the package is a ZIP archive the reader opens, holding exactly one
// entry the installation takes as the program (a ".exe" file entry under a name Windows
// can create, read in code page 936), and that entry's data decodes to its declared size
// and CRC, and has bytes: a program of none never counts as current, so every start
// would download the package again. Returns the program entry's name, as UTF-8, and the
// SHA-256 and size of what the installation puts in place.
struct PackageProgram {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
};
PackageProgram CheckPackage(ByteSource& package, const std::string& shownAs);

// Hashes what it is given; the data itself is not kept.
class HashingSink : public ByteSink {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    hash.Update(data, size);
    bytes += size;
    return true;
  }
  Sha256 hash;
  std::uint64_t bytes = 0;
};

// Writes the program of a package CheckPackage accepted to `sink`. Throws PackError, naming
// `shownPath`, when it cannot.
void WriteProgram(ByteSource& package, const std::string& shownPath, zip::EntrySink& sink);

}  // namespace corva::packer
