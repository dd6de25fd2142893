// Release signatures checked by Windows' own CNG provider.

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <string>

#include "platform/sha256.h"
#include "platform/signature.h"
#include "platform/win/handles.h"

namespace corva {

namespace {

// The key as CNG holds it; false when CNG does not take it.
bool ImportPublicKey(std::string_view publicKey, win::UniqueBCryptAlgorithm& algorithm, win::UniqueBCryptKey& key) {
  if (publicKey.size() != kP256PublicKeySize) return false;
  if (::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0) return false;
  // CNG wants a header followed by X and Y. Its cbKey counts the bytes of one coordinate, half the
  // key: 32 of 64 for P-256. That is why a key of another length is turned away before the blob is
  // built.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kP256PublicKeySize / 2};
  std::memcpy(blob.data(), &header, sizeof header);
  blob.append(publicKey);
  return ::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.put(),
                               reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0) >= 0;
}

}  // namespace

bool IsP256PublicKey(std::string_view publicKey) {
  win::UniqueBCryptAlgorithm algorithm;
  win::UniqueBCryptKey key;
  return ImportPublicKey(publicKey, algorithm, key);
}

bool VerifyP256Signature(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (signature.size() != kP256SignatureSize) return false;
  // Declared before the key and so destroyed after it: the key goes before the provider it was
  // imported into.
  win::UniqueBCryptAlgorithm algorithm;
  win::UniqueBCryptKey key;
  if (!ImportPublicKey(publicKey, algorithm, key)) return false;
  Sha256 hash;
  hash.Update(message.data(), message.size());
  TSha256Digest digest = hash.Digest();
  // BCryptVerifySignature takes a non-const pointer, hence the copy. It gets the digest, not the
  // message, and a negative status, be it a mismatch or a failed call, reads as false.
  std::string raw(signature);
  return ::BCryptVerifySignature(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                 reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()), 0) >= 0;
}

}  // namespace corva
