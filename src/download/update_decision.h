#pragma once

// What a start does before anything is downloaded, as one plain function over values: from
// the check the settings ask for, what this user's launcher remembers, the installed
// program's digest and, with signed releases, what the release file's fetch gave, to
// "start the installed client" or "fetch these targets, in this order", why, and what to
// remember. The worker acts on it (download/corva_file_update_thread.h); the window hears
// it and chooses the words (window/frm_main.h).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "download/release.h"
#include "download/release_state.h"
#include "download/update_check.h"
#include "platform/failure.h"

namespace corva {

// One file a start fetches: its URL, and its size and digest where they are known before
// its first byte ("" for no digest: nothing is checked). A patch (a release's delta line)
// rebuilds the release's program from the installed one; it comes before the package,
// which is fetched when the patch fails.
struct TTarget {
  enum class TKind { kPackage, kPatch };
  TKind kind = TKind::kPackage;
  std::string url;
  std::optional<std::uint64_t> size;
  std::string sha256;
  std::string rebuiltSha256 = {};  // kPatch: the program it must rebuild, lower-case hex

  bool operator==(const TTarget&) const = default;
};

enum class TAction {
  kStartInstalled,  // no request more: the installed client starts
  kFetch,           // the targets, in turn, the next when one fails
  kFail,            // the failed-download course, with `failure`
};

enum class TDecisionReason {
  kCurrent,     // the installed program is the pinned one, or the release's
  kLeftOut,     // left out of the release's rollout, with a client this user accepted
  kNewRelease,  // a verified release whose program is not installed: its patch, if one
                //   applies, then its package
  kPackage,     // the package the settings name (no check, or a pinned program not installed)
  kFailed,      // see `failure`
  // Signed releases: a failure (see `failure`) before a new package was in place, with the
  // client of a release this user accepted installed, which starts as a current one does.
  kAcceptedAfterFailure,
};

struct TDecision {
  TAction action = TAction::kFail;
  TDecisionReason reason = TDecisionReason::kFailed;
  std::vector<TTarget> targets;     // kFetch only
  std::optional<TFailure> failure;  // kFail, and kAcceptedAfterFailure
  TReleaseState remember;           // written back whatever the action
  // kFetch with the client of a release this user accepted installed: when no target
  // comes in place, that client starts (kAcceptedAfterFailure) and this is remembered
  // instead, the release seen, the accepted client still the one in place.
  std::optional<TReleaseState> rememberWithoutTargets;
};

// The release file's fetch: what was read from it, or how the fetch failed.
using TFetchedRelease = std::variant<TReleaseReading, TFailure>;

struct TDecisionInput {
  TUpdateCheck check;
  TReleaseState remembered;
  // The installed program's SHA-256, lower-case hex; "" when there is none, or in kNone
  // mode, which does not look.
  std::string installedSha256;
  // Signed releases only.
  std::optional<TFetchedRelease> release;
  // The id the rollout places this machine by; nullopt without a memory: every desktop
  // takes every release.
  std::optional<std::string> machineId;
  // The desktop's clock, UTC seconds since 1970: a release that expires before it is not taken.
  std::uint64_t now = 0;
  // This machine's place in staged rollouts when machine policy gives one (rollout.h).
  std::optional<unsigned> rolloutBucket = std::nullopt;
};

TDecision Decide(const TDecisionInput& input);

// What a start does when the targets of `decision` (kFetch) did not come in place because
// of `failure`: start the accepted client where the decision names one, else fail.
TDecision AfterTargetsFailed(const TDecision& decision, TFailure failure);

}  // namespace corva
