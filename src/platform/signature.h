#pragma once

// ECDSA over the P-256 curve with SHA-256, the signature of a release file. The system
// verifies: CNG (BCryptVerifySignature) on Windows, OpenSSL on the host.

#include <string_view>

namespace corva {

// Sizes of the raw forms: a public key is X then Y, a signature r then s, each 32 bytes
// big-endian, as CNG takes them.
inline constexpr std::size_t kP256PublicKeySize = 64;
inline constexpr std::size_t kP256SignatureSize = 64;

// Whether `publicKey` (the raw form) is a point of the curve, as the verifier imports it.
bool IsP256PublicKey(std::string_view publicKey);

// Whether `signature` over `message` was made with the private half of `publicKey`. False
// for sizes other than the raw forms' and for a key that is not a point of the curve.
bool VerifyP256Signature(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace corva
