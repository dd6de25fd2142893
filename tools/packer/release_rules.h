#pragma once

// What `release` checks before and after it signs: a release file the launcher would find
// malformed, fetch from elsewhere or never count as current breaks every desktop at every
// start, so the packer refuses it instead (PackError, one line).

#include <cstdint>
#include <string>
#include <vector>

#include "download/release.h"

namespace corva::packer {

// A package file name a launcher fetches as it stands, beside the release file: letters,
// digits and - . _ ~ ! $ & ' ( ) * + , ; = only (no space, "#", "?", "%", ":", nothing
// outside ASCII).
void CheckPackageFileName(const std::string& name);

// --serial and --rollout as decimal numbers; --retire as a public key, lower-cased.
std::uint64_t ParseSerial(const std::string& text);
unsigned ParseRollout(const std::string& text);
std::string ParseRetiredKey(const std::string& text);
// --expires-in: the expiry, `now` (UTC seconds) plus that many days, 1 to 36500.
std::uint64_t ExpiryIn(const std::string& days, std::uint64_t now);

// The serial must be above that of the release file `existing` (the bytes of the file
// the new one replaces), when there is one.
void CheckSerialAbove(const std::vector<unsigned char>& existing, const std::string& shownPath, std::uint64_t serial);

// The key that signs may not retire itself.
void CheckNotRetiringSigner(const TRelease& release, const std::string& signerKey);

// Reads `text` back with the launcher's own reader and the signing key's public half;
// refuses unless it reads as `release`, and a program of no bytes, which never counts as
// current.
void CheckReadBack(const std::string& text, const std::string& publicKey, const TRelease& release,
                   std::uint64_t programSize);

// The fields of a release file, one per line, for `show`.
std::string ReleaseFieldsText(const TRelease& release);

}  // namespace corva::packer
