#include "release_rules.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "packer.h"
#include "platform/ascii.h"
#include "platform/hex.h"
#include "platform/signature.h"

namespace corva::packer {
namespace {

constexpr std::string_view kNameMarks = "-._~!$&'()*+,;=";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kNameMarks.find(c) != std::string_view::npos;
}

}  // namespace

void CheckPackageFileName(const std::string& name) {
  const auto bad = std::find_if_not(name.begin(), name.end(), IsNameCharacter);
  const std::string base = "http://h/site/";
  if (bad == name.end() && name != "." && name != ".." && PackageUrl(base + "release", name) == base + name) return;
  const std::string which = bad == name.end()                          ? ""
                            : static_cast<unsigned char>(*bad) >= 0x80 ? " holds a character outside ASCII,"
                                                                       : " holds " + Quoted(std::string(1, *bad)) + ",";
  throw PackError("the package's file name " + Quoted(name) + which +
                  " which a launcher would not fetch as it stands: name the package with letters, digits and "
                  "- . _ only");
}

std::uint64_t ParseSerial(const std::string& text) {
  const auto serial = ParseCanonicalDecimal(text);
  if (!serial) throw PackError("--serial must be a decimal number below 2^64, not " + Quoted(text.substr(0, 40)));
  return *serial;
}

unsigned ParseRollout(const std::string& text) {
  const auto rollout = ParseCanonicalDecimal(text);
  if (!rollout || *rollout > 100)
    throw PackError("--rollout must be a percentage from 0 to 100, not " + Quoted(text.substr(0, 40)));
  return static_cast<unsigned>(*rollout);
}

std::uint64_t ExpiryIn(const std::string& days, std::uint64_t now) {
  constexpr std::uint64_t kMaxDays = 36500;
  const auto count = ParseCanonicalDecimal(days);
  if (!count || *count == 0 || *count > kMaxDays)
    throw PackError("--expires-in must be a number of days from 1 to " + std::to_string(kMaxDays) + ", not " +
                    Quoted(days.substr(0, 40)));
  return now + *count * 86400;
}

std::string ParsePublicKeyOption(std::string_view option, const std::string& text) {
  const auto raw = IsP256HexText(text) ? HexDecode(text) : std::nullopt;
  if (!raw || !IsP256PublicKey(*raw))
    throw PackError(std::string(option) +
                    " must be a public key corva_pack keygen printed (128 hex digits, a P-256 point), not " +
                    Quoted(text.substr(0, 80)));
  return LowerAscii(text);
}

std::optional<TReleaseReading> VerifiedReplaced(std::string_view existing, const std::string& shownPath,
                                                const std::vector<std::string>& keys) {
  if (!ReadReleaseFieldsUnchecked(existing))
    throw PackError(Quoted(shownPath) + " exists and is no release file: name the release file, or remove it first");
  for (const std::string& key : keys) {
    TReleaseReading reading = ReadRelease(existing, key);
    if (reading.fault == TReleaseFault::kNone) return reading;
  }
  return std::nullopt;
}

PackError UnverifiedReplaced(const std::string& shownPath) {
  return PackError(Quoted(shownPath) +
                   " is signed with none of the keys named for it (--key, --retire), so its serial and retired keys "
                   "cannot be trusted: give --previous-key <public key> of the key that signed it, or "
                   "--replace-unverified to write over it knowingly");
}

std::uint64_t ChooseSerial(const ReleaseOrder& order, const std::optional<TRelease>& replaced, std::uint64_t now,
                           const std::string& shownPath) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  if (!order.serial) {
    if (replaced && replaced->serial == kLast)
      throw PackError(Quoted(shownPath) + " has the serial " + std::to_string(kLast) +
                      ", above which there is none: launchers that took it accept no later release");
    return replaced ? std::max(now, replaced->serial + 1) : now;
  }
  const std::uint64_t serial = *order.serial;
  if (serial == kLast)
    throw PackError("--serial " + std::to_string(serial) +
                    " leaves no greater serial for any later release: give a serial near the time (the default)");
  if (replaced && serial <= replaced->serial)
    throw PackError("serial " + std::to_string(serial) + " is not above " + std::to_string(replaced->serial) +
                    ", the serial of " + Quoted(shownPath) +
                    ": launchers refuse an older release; give a greater --serial, or leave it out");
  if (!order.serialFarAhead && now < kLast - kMaxSerialAhead && serial > now + kMaxSerialAhead)
    throw PackError("--serial " + std::to_string(serial) + " is more than a year ahead of the clock (" +
                    std::to_string(now) +
                    "): launchers that take it refuse every release with a lower serial, the time-based default "
                    "included; give a serial near the time, or --serial-far-ahead if you mean it");
  return serial;
}

std::vector<std::string> RetiredKeys(const ReleaseOrder& order, const std::optional<TRelease>& replaced,
                                     const std::string& signerKey, const std::string& shownPath) {
  std::vector<std::string> retired = replaced ? replaced->retired : std::vector<std::string>{};
  const auto holds = [](const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  if (holds(retired, signerKey))
    throw PackError("the key of --key was retired by " + Quoted(shownPath) +
                    ": launchers that took that release refuse this key for good; sign with the key that replaced it");
  for (const std::string& key : order.unretire) {
    if (!holds(retired, key))
      throw PackError("--unretire " + key.substr(0, 16) + "... names a key " + Quoted(shownPath) +
                      " does not retire: nothing to take back");
    std::erase(retired, key);
  }
  for (const std::string& key : order.retire) {
    if (key == signerKey)
      throw PackError(
          "--retire names the key that signs this release: launchers would refuse it; sign with the other key");
    if (!holds(retired, key)) retired.push_back(key);
  }
  return retired;
}

void CheckReadBack(const std::string& text, const std::string& publicKey, const TRelease& release) {
  if (text.size() > kMaxReleaseFileSize)
    throw PackError("the release file would be " + std::to_string(text.size()) + " bytes, more than the " +
                    std::to_string(kMaxReleaseFileSize) + " a launcher reads: give fewer --delta-from packages");
  const TReleaseReading reading = ReadRelease(text, publicKey);
  if (reading.fault != TReleaseFault::kNone || reading.release != release)
    throw PackError("a launcher would not read the release file this wrote (fault " +
                    std::to_string(static_cast<int>(reading.fault)) + "): nothing written");
}

std::string ReleaseFieldsText(const TRelease& release) {
  std::string text = "package " + release.package + "\nsize " + std::to_string(release.size) + "\nsha256 " +
                     release.sha256 + "\nprogram-sha256 " + release.programSha256 + "\nserial " +
                     std::to_string(release.serial) + "\nrollout " + std::to_string(release.rollout) + "\n";
  if (release.expires) text += "expires " + std::to_string(*release.expires) + "\n";
  for (const TReleaseDelta& delta : release.deltas) text += ReleaseDeltaLine(delta);
  for (const std::string& key : release.retired) text += "retire " + key + "\n";
  return text;
}

}  // namespace corva::packer
