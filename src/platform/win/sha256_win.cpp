// SHA-256 through Windows' own BCrypt provider.

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "platform/sha256.h"

namespace corva {
namespace {

void Check(NTSTATUS status, const char* what) {
  if (status < 0) throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  State() {
    Check(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    NTSTATUS status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    if (status < 0) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    Check(status, "BCryptCreateHash");
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Sha256::Sha256() : FState(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  auto bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ULONG chunk = size > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(size);
    Check(::BCryptHashData(FState->hash, const_cast<PUCHAR>(bytes), chunk, 0), "BCryptHashData");
    bytes += chunk;
    size -= chunk;
  }
}

std::string Sha256::HexDigest() {
  unsigned char digest[32];
  Check(::BCryptFinishHash(FState->hash, digest, sizeof digest, 0), "BCryptFinishHash");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

}  // namespace corva
