/*
 * Replays on the admin's machine what a desktop would do with a release file and words the outcome
 * for the command line. JudgeAsDesktop first sends the earlier releases through TakeEarlier, which
 * builds the state a desktop would remember, then reads and judges the checked release against
 * that state and works out its package URL. A refusal comes back as text in the verdict, while an
 * earlier file that does not verify throws PackError. PackageMismatch is a later step for the
 * caller, once it has the package's size and digests.
 */
#include "desktop_verdict.h"

#include "download/release_state.h"
#include "packer.h"

namespace corva::packer {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// substr stops at the end of the text, so a key shorter than 16 characters is shown whole, still
// followed by the dots.
std::string ShortKey(std::string_view key) { return std::string(key.substr(0, 16)) + "..."; }

// The setting may hold more than one key, so each is shortened and joined with commas. Text that
// does not parse as keys is quoted instead, cut to 40 characters so that a long wrong value does
// not fill the message.
std::string KeysText(std::string_view publicKeys) {
  const auto keys = ParsePublicKeys(publicKeys);
  if (!keys) return Quoted(publicKeys.substr(0, 40));
  std::string text;
  for (const std::string& key : *keys) text += (text.empty() ? "" : ", ") + ShortKey(key);
  return text;
}

// Each text starts so that it can follow a colon in the callers' messages. Both callers test for
// kNone first.
std::string FaultText(TReleaseFault fault, const LauncherKeys& launcher) {
  switch (fault) {
    case TReleaseFault::kTooLarge:
      return "it is larger than " + std::to_string(kMaxReleaseFileSize) + " bytes";
    case TReleaseFault::kMalformed:
      return "it is malformed (not the lines corva_pack release writes, in their order)";
    case TReleaseFault::kBadKey:
      return "the launcher's PackagePublicKey " + KeysText(launcher.publicKeys) + " is no key";
    case TReleaseFault::kBadSignature:
      return "it is not signed with a key the launcher carries (PackagePublicKey " + KeysText(launcher.publicKeys) +
             ")";
    case TReleaseFault::kNone:
      break;
  }
  return "it cannot be read";
}

// What desktops remember once they took the earlier releases they would take, and which
// file each remembered thing came from.
struct Remembered {
  TReleaseState state;
  std::string highestFrom;                                       // the file of the highest serial
  std::vector<std::pair<std::string, std::string>> retiredFrom;  // key, file
};

// Replays the files in the order given, each judged against the state the ones before it left, so
// a different order can give a different result.
Remembered TakeEarlier(const LauncherKeys& launcher, const std::vector<EarlierRelease>& earlier) {
  Remembered remembered;
  for (const EarlierRelease& each : earlier) {
    const TReleaseReading reading = ReadRelease(each.text, launcher.publicKeys);
    if (reading.fault != TReleaseFault::kNone)
      throw PackError("--after " + Quoted(each.shownPath) +
                      " is no release this launcher takes: " + FaultText(reading.fault, launcher));
    // A desktop that refuses a verified earlier file keeps its state, so the file is skipped
    // without an error: with serials 5, 3, 7 the 3 is older than the 5 and leaves nothing behind.
    if (JudgeRelease(remembered.state, reading.release, reading.signer) != TReleaseVerdict::kAccepted) continue;
    // Compared before Accept changes the state, while highestSerial still belongs to the files
    // before this one. With equal serials the later file is named.
    if (reading.release.serial >= remembered.state.highestSerial) remembered.highestFrom = each.shownPath;
    for (const std::string& key : reading.release.retired) remembered.retiredFrom.emplace_back(key, each.shownPath);
    remembered.state = Accept(std::move(remembered.state), reading.release, TReleaseCourse::kTake);
  }
  return remembered;
}

// Searches in the order the files were taken, so a key retired by two of them is put down to the
// first. Without a match, the retiring list left is that of the release being judged.
std::string RetiredBy(const Remembered& remembered, const std::string& signer) {
  for (const auto& [key, file] : remembered.retiredFrom) {
    if (key == signer) return "--after " + Quoted(file);
  }
  return "this release itself";
}

}  // namespace

DesktopVerdict JudgeAsDesktop(const LauncherKeys& launcher, std::string_view release,
                              const std::vector<EarlierRelease>& earlier) {
  DesktopVerdict verdict;
  // These two checks come before TakeEarlier, so with either setting empty an earlier file that
  // does not verify raises no error.
  if (launcher.updateUrl.empty()) {
    verdict.refusal = "the launcher has no UpdateUrl: it opens the error page and reads no release file";
    return verdict;
  }
  if (launcher.publicKeys.empty()) {
    verdict.refusal = "the launcher has no PackagePublicKey: it downloads UpdateUrl as its package, never a release";
    return verdict;
  }
  const Remembered remembered = TakeEarlier(launcher, earlier);
  const TReleaseReading reading = ReadRelease(release, launcher.publicKeys);
  if (reading.fault != TReleaseFault::kNone) {
    verdict.refusal = FaultText(reading.fault, launcher);
    return verdict;
  }
  switch (JudgeRelease(remembered.state, reading.release, reading.signer)) {
    case TReleaseVerdict::kOlder:
      verdict.refusal = "its serial " + std::to_string(reading.release.serial) + " is below " +
                        std::to_string(remembered.state.highestSerial) + ", the serial of --after " +
                        Quoted(remembered.highestFrom) + ", which desktops may have taken";
      return verdict;
    case TReleaseVerdict::kRetiredKey:
      verdict.refusal = "it is signed with the key " + ShortKey(reading.signer) + ", which " +
                        RetiredBy(remembered, reading.signer) + " retires";
      return verdict;
    case TReleaseVerdict::kAccepted:
      break;
  }
  // An accepted release may still name a package the launcher will not fetch, so `taken`, which
  // callers test for success, is set after this check.
  const auto packageUrl = PackageUrl(launcher.updateUrl, reading.release.package);
  if (!packageUrl) {
    verdict.refusal = "it names the package " + Quoted(reading.release.package) +
                      ", which the launcher does not fetch from beside " + Quoted(launcher.updateUrl);
    return verdict;
  }
  verdict.taken = reading.release;
  verdict.signer = reading.signer;
  verdict.packageUrl = *packageUrl;
  return verdict;
}

// Reports the first difference found, the size before the digests. Digests are compared as exact
// text, so both sides must use the same letter case.
std::optional<std::string> PackageMismatch(const TRelease& release, std::uint64_t size, const std::string& sha256,
                                           const std::string& programSha256) {
  if (size != release.size)
    return "it has " + std::to_string(size) + " bytes, the release names " + std::to_string(release.size);
  if (sha256 != release.sha256) return "its SHA-256 is " + sha256 + ", the release names " + release.sha256;
  if (programSha256 != release.programSha256)
    return "its program's SHA-256 is " + programSha256 + ", the release names " + release.programSha256;
  return std::nullopt;
}

}  // namespace corva::packer
