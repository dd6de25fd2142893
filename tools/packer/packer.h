#pragma once

// Packing a launcher for a site: the configuration block is a compact JSON object of
// strings, in code page 936, appended behind the executable image; its offset goes to
// file offsets 84 and 88, little-endian. A block already present is replaced.
//
// A launcher signed after packing carries its Authenticode certificate table behind the
// block, where the PE security directory points: the block ends where that table begins.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corva::packer {

using Bytes = std::vector<unsigned char>;
// Settings keep the order they were given in.
using Settings = nlohmann::ordered_json;

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// End of the image as linked (the last section's raw data); throws PackError when the
// bytes are not a PE image.
std::uint64_t PeImageEnd(const Bytes& file);

// Whether the image is the launcher, not another program: its version resource
// (src/launcher/resources.rc) gives it the InternalName "CorvaTrevalionLauncher". Throws
// PackError when the bytes are not a PE image.
bool IsLauncherImage(const Bytes& file);

// Where the block of an already packed launcher starts, if it has one.
std::optional<std::uint64_t> ExistingBlockOffset(const Bytes& file);

// Where the Authenticode certificate table lies, as the PE security directory
// (IMAGE_DIRECTORY_ENTRY_SECURITY) states it.
struct CertificateTable {
  std::uint64_t offset;  // a file offset, not an address
  std::uint64_t size;
};

// The certificate table of a signed launcher, or nothing when it is not signed. Throws
// PackError when the directory points outside the file or into the image.
std::optional<CertificateTable> FindCertificateTable(const Bytes& file);

// The packed launcher: the image without any old block or signature, the new block, the
// offset fields. A signature is dropped (its table and directory entry), since any change
// to the file breaks it. blockAnsi is the block's text already in the target code page.
Bytes Pack(const Bytes& launcher, std::string_view blockAnsi);

// The block's text of a packed launcher, up to its first NUL (where the launcher stops
// reading, and where a signature's alignment padding begins), or nothing.
std::optional<std::string> ReadBlock(const Bytes& file);

}  // namespace corva::packer
