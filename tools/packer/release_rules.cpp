#include "release_rules.h"

#include <algorithm>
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

std::string ParseRetiredKey(const std::string& text) {
  const auto raw = IsP256HexText(text) ? HexDecode(text) : std::nullopt;
  if (!raw || !IsP256PublicKey(*raw))
    throw PackError("--retire must be a public key corva_pack keygen printed (128 hex digits, a P-256 point), not " +
                    Quoted(text.substr(0, 80)));
  return LowerAscii(text);
}

void CheckSerialAbove(const std::vector<unsigned char>& existing, const std::string& shownPath, std::uint64_t serial) {
  const auto replaced =
      ReadReleaseFieldsUnchecked(std::string_view(reinterpret_cast<const char*>(existing.data()), existing.size()));
  if (!replaced)
    throw PackError(Quoted(shownPath) + " exists and is no release file: name the release file, or remove it first");
  if (serial <= replaced->serial)
    throw PackError("serial " + std::to_string(serial) + " is not above " + std::to_string(replaced->serial) +
                    ", the serial of " + Quoted(shownPath) +
                    ": launchers refuse an older release; give a greater --serial");
}

void CheckNotRetiringSigner(const TRelease& release, const std::string& signerKey) {
  if (std::find(release.retired.begin(), release.retired.end(), signerKey) != release.retired.end())
    throw PackError(
        "--retire names the key that signs this release: launchers would refuse it; sign with the other key");
}

void CheckReadBack(const std::string& text, const std::string& publicKey, const TRelease& release,
                   std::uint64_t programSize) {
  if (programSize == 0)
    throw PackError(
        "the package's program has no bytes: a launcher would never count it as current and download "
        "the package at every start");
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
  for (const TReleaseDelta& delta : release.deltas) text += ReleaseDeltaLine(delta);
  for (const std::string& key : release.retired) text += "retire " + key + "\n";
  return text;
}

}  // namespace corva::packer
