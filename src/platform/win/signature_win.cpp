// Release signatures checked by Windows' own CNG provider.

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace corva {
namespace {

class AlgorithmProvider {
 public:
  AlgorithmProvider() {
    if (::BCryptOpenAlgorithmProvider(&handle_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0) handle_ = nullptr;
  }
  AlgorithmProvider(const AlgorithmProvider&) = delete;
  AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
  ~AlgorithmProvider() {
    if (handle_) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class KeyHandle {
 public:
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() {
    if (handle_) ::BCryptDestroyKey(handle_);
  }
  BCRYPT_KEY_HANDLE get() const { return handle_; }
  BCRYPT_KEY_HANDLE* put() { return &handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

std::string Sha256Bytes(std::string_view message) {
  Sha256 hash;
  hash.Update(message.data(), message.size());
  const std::string hex = hash.HexDigest();
  std::string digest(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<char>(AsciiHexValue(hex[2 * i]) * 16 + AsciiHexValue(hex[2 * i + 1]));
  return digest;
}

}  // namespace

bool VerifyP256Signature(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != kP256PublicKeySize || signature.size() != kP256SignatureSize) return false;
  const AlgorithmProvider algorithm;
  if (!algorithm.get()) return false;
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kP256PublicKeySize / 2};
  std::memcpy(blob.data(), &header, sizeof header);
  blob.append(publicKey);
  KeyHandle key;
  if (::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(),
                            reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0) < 0)
    return false;
  std::string digest = Sha256Bytes(message);
  std::string raw(signature);
  return ::BCryptVerifySignature(key.get(), nullptr, reinterpret_cast<PUCHAR>(digest.data()),
                                 static_cast<ULONG>(digest.size()), reinterpret_cast<PUCHAR>(raw.data()),
                                 static_cast<ULONG>(raw.size()), 0) >= 0;
}

}  // namespace corva
