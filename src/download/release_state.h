#pragma once

// What a launcher remembers of the releases it accepted, per user, and the rules that
// decide with it. On Windows the values live under HKCU\Software\CorvaSoft\Trevalion
// (platform/release_memory.h says where); they are only a hint, which the user can change
// like any of their own files: a value that cannot be read counts as absent, and no
// secret is ever kept there.
//
//   HighestSerial          the highest serial accepted, decimal
//   RetiredKeys            keys retired by accepted releases, lower-case hex, comma-separated
//   AcceptedProgramSha256  the program of the last release whose program was in place
//   ProgramMemo            the installed program's digest, with what identified that version:
//                          "<size> <write time> <volume> <index> <sha256> <path>"
//   FailedDeltaProgramSha256  the program of the release whose patch failed: its patch is
//                          not tried again, its package is taken
//   MachineId              a random id, where the machine has no MachineGuid

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/release.h"
#include "platform/file_identity.h"
#include "platform/release_memory.h"

namespace corva {

// The installed program's digest as last computed, and the version it was computed of.
struct TProgramMemo {
  std::string path;
  TFileIdentity identity;
  std::string sha256;  // lower-case hex

  bool operator==(const TProgramMemo&) const = default;
};

struct TReleaseState {
  std::uint64_t highestSerial = 0;
  std::vector<std::string> retiredKeys;  // lower-case hex
  std::string acceptedProgramSha256;     // "" when none
  std::optional<TProgramMemo> programMemo;
  std::string failedDeltaProgramSha256 = {};  // "" when none

  bool operator==(const TReleaseState&) const = default;
};

// What `memory` holds; each value it cannot parse counts as absent.
TReleaseState ReadReleaseState(TReleaseMemory& memory);
void WriteReleaseState(TReleaseMemory& memory, const TReleaseState& state);

// The memo's value text, and back; nullopt for text that is not one.
std::string ProgramMemoText(const TProgramMemo& memo);
std::optional<TProgramMemo> ParseProgramMemo(std::string_view text);

// Whether a verified release may be used: a serial below the highest accepted is a replay
// of an older release, and a release signed with a key an accepted release retired (or
// that retires its own signer) is refused.
enum class TReleaseVerdict { kAccepted, kOlder, kRetiredKey };
TReleaseVerdict JudgeRelease(const TReleaseState& state, const TRelease& release, std::string_view signer);

// What a start does with an accepted release, knowing the installed program's digest (""
// when there is none): start the client when it already is the release's program; start
// it also, without a package request, when the desktop is left out of the rollout and
// the client is the program of a release accepted before; otherwise take the package.
enum class TReleaseCourse { kCurrent, kLeftOut, kTake };
TReleaseCourse ChooseCourse(const TReleaseState& state, const TRelease& release, std::string_view installedSha256,
                            bool inRollout);

// The state once `release` is accepted and `course` chosen: its serial and retired keys,
// and its program when that is, or is about to be, the one in place.
TReleaseState Accept(TReleaseState state, const TRelease& release, TReleaseCourse course);

// The patch a start that takes `release` fetches before its package: the one whose source
// is the installed program, unless the desktop is outside the rollout or this release's
// patch failed before. nullptr for none.
const TReleaseDelta* ChooseDelta(const TReleaseState& state, const TRelease& release, std::string_view installedSha256,
                                 bool inRollout);

// The memo's digest when it was computed of this very version of the file at `path`, in a
// folder whose memo may be believed (install/folder_trust.h: where another account can
// write, an unchanged identity proves nothing).
std::optional<std::string> RememberedDigest(const TReleaseState& state, std::string_view path,
                                            const TFileIdentity& identity, bool memoAllowed);

}  // namespace corva
