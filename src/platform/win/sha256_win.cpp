// SHA-256 through Windows' own BCrypt provider.

#include <windows.h>
#include <bcrypt.h>

#include "platform/error.h"
#include "platform/sha256.h"
#include "platform/win/handles.h"

namespace corva {
namespace {

void Check(NTSTATUS status, const char* what) {
  if (status < 0) throw TError(std::string(what) + " failed");
}

}  // namespace

struct Sha256::State {
  win::UniqueBCryptAlgorithm algorithm;
  win::UniqueBCryptHash hash;  // made with `algorithm`, so destroyed before it

  State() {
    Check(::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0),
          "BCryptOpenAlgorithmProvider");
    Check(::BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
  }
};

Sha256::Sha256() : FState(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  auto bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ULONG chunk = size > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(size);
    Check(::BCryptHashData(FState->hash.get(), const_cast<PUCHAR>(bytes), chunk, 0), "BCryptHashData");
    bytes += chunk;
    size -= chunk;
  }
}

TSha256Digest Sha256::Digest() {
  TSha256Digest digest;
  Check(::BCryptFinishHash(FState->hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0),
        "BCryptFinishHash");
  return digest;
}

}  // namespace corva
