#pragma once

// What `release` checks before and after it signs: a release file the launcher would find
// malformed, fetch from elsewhere or never count as current breaks every desktop at every
// start, so the packer refuses it instead (PackError, one line).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/release.h"
#include "packer.h"

namespace corva::packer {

// A package file name a launcher fetches as it stands, beside the release file: letters,
// digits and - . _ ~ ! $ & ' ( ) * + , ; = only (no space, "#", "?", "%", ":", nothing
// outside ASCII).
void CheckPackageFileName(const std::string& name);

// --serial and --rollout as decimal numbers; a public key given to `option` (--retire,
// --unretire, --previous-key), lower-cased.
std::uint64_t ParseSerial(const std::string& text);
unsigned ParseRollout(const std::string& text);
std::string ParsePublicKeyOption(std::string_view option, const std::string& text);
// --expires-in: the expiry, `now` (UTC seconds) plus that many days, 1 to 36500.
std::uint64_t ExpiryIn(const std::string& days, std::uint64_t now);

// A serial further ahead of the clock needs --serial-far-ahead: launchers that take it
// refuse every release with a lower one.
inline constexpr std::uint64_t kMaxSerialAhead = 366ULL * 24 * 60 * 60;

// The release file the new one replaces, read with each of `keys` (the keys the admin
// names for it: the signing key, the --retire keys, the --previous-key ones) in turn: its
// fields and the key it verified with, or nothing when it verifies with none, and then it
// says nothing about the site. Throws PackError when `existing` is no release file at all.
std::optional<TReleaseReading> VerifiedReplaced(std::string_view existing, const std::string& shownPath,
                                                const std::vector<std::string>& keys);

// The refusal for a replaced file that verifies with none of the keys: it names the
// choices (--previous-key, --replace-unverified).
PackError UnverifiedReplaced(const std::string& shownPath);

// What the admin asked of the site's order and keys, and what it comes to over the file
// the new release replaces (`replaced`, when it verified), at the clock's `now`.
struct ReleaseOrder {
  std::optional<std::uint64_t> serial = std::nullopt;  // --serial
  bool serialFarAhead = false;                         // --serial-far-ahead
  std::vector<std::string> retire = {};                // --retire, lower-case, each once
  std::vector<std::string> unretire = {};              // --unretire, lower-case
};

// The serial: the one asked, above the replaced file's, at most kMaxSerialAhead ahead of
// the clock unless far ahead is allowed, and never the last one there is; by default the
// greater of the clock and the replaced file's serial plus one.
std::uint64_t ChooseSerial(const ReleaseOrder& order, const std::optional<TRelease>& replaced, std::uint64_t now,
                           const std::string& shownPath);

// The keys the new release retires: the replaced file's, less --unretire, then --retire.
// Refuses a signing key the replaced file retired (launchers that took it refuse that
// key for good), a key retiring itself, and --unretire of a key the file does not retire.
std::vector<std::string> RetiredKeys(const ReleaseOrder& order, const std::optional<TRelease>& replaced,
                                     const std::string& signerKey, const std::string& shownPath);

// Reads `text` back with the launcher's own reader and the signing key's public half;
// refuses unless it reads as `release`.
void CheckReadBack(const std::string& text, const std::string& publicKey, const TRelease& release);

// The fields of a release file, one per line, for `show`.
std::string ReleaseFieldsText(const TRelease& release);

}  // namespace corva::packer
