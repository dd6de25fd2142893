#pragma once

// The site's key pair and signed release files (download/release.h). The private key is
// made and used by OpenSSL on the admin's Linux machine; the Windows packer refuses both
// commands in one line, since Windows' CNG keys are not stored the same way.

#include <string>

#include "download/release.h"

namespace corva::packer {

// Writes a new ECDSA P-256 private key to `keyFile` (PEM, readable by its owner only;
// refuses an existing file) and returns the public key as the launcher takes it (X then Y,
// 128 hex digits). Throws PackError.
std::string GenerateKey(const std::string& keyFile);

// The public key of the private key in `keyFile`, as GenerateKey returns it. Throws
// PackError, also for a key on another curve than P-256.
std::string PublicKeyOf(const std::string& keyFile);

// The release file for `release`, signed with the private key in `keyFile`. Throws
// PackError.
std::string SignedRelease(const std::string& keyFile, const TRelease& release);

// The last part of a path, after its last "/" or "\".
std::string FileName(const std::string& path);

}  // namespace corva::packer
