#pragma once

// SHA-256 of a byte stream fed in pieces. Windows computes it with BCrypt; the host build
// (tests, packer) with OpenSSL. Both throw std::runtime_error when the system cannot hash.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace corva {

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void Update(const void* data, std::size_t size);
  // The digest of everything fed so far as 64 lower-case hex digits; ends the hash.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> FState;
};

// 64 hex digits, in either case.
inline bool IsSha256HexDigest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return AsciiHexValue(c) >= 0; });
}

}  // namespace corva
