#pragma once

// SHA-256 of a byte stream fed in pieces. Windows computes it with BCrypt; the host build
// (tests, packer) with OpenSSL. Both throw TError (platform/error.h) when the system cannot
// hash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_source.h"
#include "platform/hex.h"

namespace corva {

inline constexpr std::size_t kSha256Size = 32;
using TSha256Digest = std::array<std::uint8_t, kSha256Size>;

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void Update(const void* data, std::size_t size);
  // The digest of everything fed so far; ends the hash.
  TSha256Digest Digest();
  // The same as 64 lower-case hex digits.
  std::string HexDigest() { return HexEncode(Digest()); }

 private:
  struct State;
  std::unique_ptr<State> FState;
};

// The digest of every byte of `source`, read in pieces. Throws what the source throws
// (ReadError) when it cannot be read.
TSha256Digest Sha256Of(ByteSource& source);

// 64 hex digits, in either case.
inline bool IsSha256HexDigest(std::string_view text) { return IsHexDigits(text, 2 * kSha256Size); }

}  // namespace corva
