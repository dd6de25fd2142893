#include "download/update_decision.h"

#include <utility>

#include "download/rollout.h"
#include "platform/ascii.h"
#include "platform/sha256.h"

namespace corva {
namespace {

// A key that is not hex is the site's setting, not the release file.
TFailureKind KindOf(TReleaseFault fault) {
  switch (fault) {
    case TReleaseFault::kTooLarge:
      return TFailureKind::kReleaseTooLarge;
    case TReleaseFault::kBadKey:
      return TFailureKind::kSetting;
    case TReleaseFault::kBadSignature:
      return TFailureKind::kReleaseSignature;
    case TReleaseFault::kNone:
    case TReleaseFault::kMalformed:
      break;
  }
  return TFailureKind::kReleaseMalformed;
}

TDecision Fail(TReleaseState remember, TFailure failure) {
  return {TAction::kFail, TDecisionReason::kFailed, {}, std::move(failure), std::move(remember), std::nullopt};
}

TDecision StartInstalled(TDecisionReason reason, TReleaseState remember) {
  return {TAction::kStartInstalled, reason, {}, std::nullopt, std::move(remember), std::nullopt};
}

// The installed program is the program of the release this user accepted last.
bool AcceptedClientInstalled(const TDecisionInput& input) {
  return !input.installedSha256.empty() && input.installedSha256 == input.remembered.acceptedProgramSha256;
}

// The accepted client installed starts, as a current one does, after `failure`.
TDecision StartAccepted(TReleaseState remember, TFailure failure) {
  TDecision decision = StartInstalled(TDecisionReason::kAcceptedAfterFailure, std::move(remember));
  decision.failure = std::move(failure);
  return decision;
}

// A signed release's failure: an accepted client installed starts; the launcher fails only
// without one.
TDecision FailRelease(const TDecisionInput& input, TReleaseState remember, TFailure failure) {
  if (!AcceptedClientInstalled(input)) return Fail(std::move(remember), std::move(failure));
  return StartAccepted(std::move(remember), std::move(failure));
}

// The package replaces the program: a memo of the version about to go is forgotten.
TDecision Fetch(TDecisionReason reason, TTarget target, TReleaseState remember) {
  remember.programMemo.reset();
  return {TAction::kFetch, reason, {std::move(target)}, std::nullopt, std::move(remember), std::nullopt};
}

TDecision FetchSettingsPackage(const TDecisionInput& input) {
  const std::string& sha256 = input.check.packageSha256;
  TReleaseState remember = input.remembered;
  if (!sha256.empty() && !IsSha256HexDigest(sha256)) {
    remember.programMemo.reset();
    return Fail(std::move(remember), TFailure(TFailureKind::kSetting, "package digest is not 64 hex digits"));
  }
  return Fetch(TDecisionReason::kPackage, {TTarget::TKind::kPackage, input.check.url, std::nullopt, sha256},
               std::move(remember));
}

TDecision DecidePinned(const TDecisionInput& input) {
  const std::string& pinned = input.check.programSha256;
  if (!IsSha256HexDigest(pinned))
    return Fail(input.remembered, TFailure(TFailureKind::kSetting, "program digest is not 64 hex digits"));
  if (!input.installedSha256.empty() && input.installedSha256 == LowerAscii(pinned))
    return StartInstalled(TDecisionReason::kCurrent, input.remembered);
  return FetchSettingsPackage(input);
}

TDecision DecideRelease(const TDecisionInput& input) {
  const TReleaseState& remembered = input.remembered;
  if (!input.release) return FailRelease(input, remembered, TFailure(TFailureKind::kUnexpected, "no release fetched"));
  if (const auto* failure = std::get_if<TFailure>(&*input.release)) return FailRelease(input, remembered, *failure);
  const TReleaseReading& reading = std::get<TReleaseReading>(*input.release);
  if (reading.fault != TReleaseFault::kNone)
    return FailRelease(input, remembered, TFailure(KindOf(reading.fault), "release file refused"));
  const TRelease& release = reading.release;
  switch (JudgeRelease(remembered, release, reading.signer)) {
    case TReleaseVerdict::kOlder:
      return FailRelease(input, remembered,
                         TFailure(TFailureKind::kReleaseOlder, "release serial below the highest accepted"));
    case TReleaseVerdict::kRetiredKey:
      return FailRelease(input, remembered,
                         TFailure(TFailureKind::kReleaseKeyRetired, "release signed with a retired key"));
    case TReleaseVerdict::kAccepted:
      break;
  }
  if (release.expires && *release.expires < input.now)
    return FailRelease(input, remembered, TFailure(TFailureKind::kReleaseExpired, "release expired"));
  const bool inRollout = !input.machineId || InRollout(*input.machineId, release.sha256, release.rollout, input.rolloutBucket);
  const TReleaseCourse course = ChooseCourse(input.remembered, release, input.installedSha256, inRollout);
  TReleaseState remember = Accept(input.remembered, release, course);
  switch (course) {
    case TReleaseCourse::kCurrent:
      return StartInstalled(TDecisionReason::kCurrent, std::move(remember));
    case TReleaseCourse::kLeftOut:
      return StartInstalled(TDecisionReason::kLeftOut, std::move(remember));
    case TReleaseCourse::kTake:
      break;
  }
  // Until the package is in place, the client accepted before stays the accepted one.
  TReleaseState withoutPackage = remember;
  withoutPackage.acceptedProgramSha256 = remembered.acceptedProgramSha256;
  const auto packageUrl = PackageUrl(input.check.url, release.package);
  if (!packageUrl) {
    return FailRelease(input, AcceptedClientInstalled(input) ? std::move(withoutPackage) : std::move(remember),
                       TFailure(TFailureKind::kReleaseMalformed, "release names no package URL this launcher fetches"));
  }
  TDecision decision =
      Fetch(TDecisionReason::kNewRelease, {TTarget::TKind::kPackage, *packageUrl, release.size, release.sha256},
            std::move(remember));
  if (AcceptedClientInstalled(input)) decision.rememberWithoutTargets = std::move(withoutPackage);
  if (const TReleaseDelta* delta = ChooseDelta(input.remembered, release, input.installedSha256, inRollout)) {
    if (const auto patchUrl = PackageUrl(input.check.url, delta->patch))
      decision.targets.insert(decision.targets.begin(),
                              {TTarget::TKind::kPatch, *patchUrl, delta->size, delta->sha256, release.programSha256});
  }
  return decision;
}

}  // namespace

TDecision AfterTargetsFailed(const TDecision& decision, TFailure failure) {
  if (!decision.rememberWithoutTargets) return Fail(decision.remember, std::move(failure));
  return StartAccepted(*decision.rememberWithoutTargets, std::move(failure));
}

TDecision Decide(const TDecisionInput& input) {
  switch (input.check.mode) {
    case TCheckMode::kSignedRelease:
      return DecideRelease(input);
    case TCheckMode::kPinnedProgram:
      return DecidePinned(input);
    case TCheckMode::kNone:
      break;
  }
  return FetchSettingsPackage(input);
}

}  // namespace corva
