// The start's decision as one table: the check, what the user's launcher remembers, the
// installed program, the release's fetch and the machine, to what the start does, why, and
// what it remembers.

#include "download/update_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corva {
namespace {

// A relative package or patch name replaces the last path segment, release, so client-2.0.zip is
// expected beside it under /site/.
const std::string kUrl = "http://pkg.example/site/release";
const std::string kPackageSha256(64, 'a');
const std::string kOldProgram(64, '1');
// ReleaseOf names kNewProgram as its program, so with a signed release an installed kOldProgram is
// out of date and an installed kNewProgram is current.
const std::string kNewProgram(64, '2');
const std::string kKeyA(128, 'a');
const std::string kKeyB(128, 'b');
// What the launcher remembers of an installed program, with its digest last. The rows expect it
// back unchanged when the installed program is to start, and gone when a package or patch is to be
// fetched, since the fetch replaces that program.
const TProgramMemo kMemo{"C:\\Trevalion\\Trevalion.exe", {1, 2, 3, 4}, kOldProgram};

// Builds a release for the whole rollout, with no expiry, patch or retired key unless an argument
// says otherwise. The serial has no default because the rows turn on it: against a remembered 5, 4
// is refused while 5 and 6 pass.
TRelease ReleaseOf(std::uint64_t serial, unsigned rollout = 100, std::string package = "client-2.0.zip",
                   std::vector<std::string> retired = {}, std::optional<std::uint64_t> expires = std::nullopt) {
  // The 3 is the package's size, which the expected target must repeat; the empty braces before
  // the retired keys are the patches, filled in by WithPatch.
  return {std::move(package), 3, kPackageSha256, kNewProgram, serial, rollout, expires, {}, std::move(retired)};
}

// Serial 6 is above the remembered 5, so the expiry is what decides the row.
TRelease ExpiringAt(std::uint64_t expires) { return ReleaseOf(6, 100, "client-2.0.zip", {}, expires); }

// The signer comes with the reading, and Decide goes by it: the row signed by B passes although
// the check names key A alone. A signer found among the retired keys, remembered or in the release
// itself, is refused.
TFetchedRelease Verified(TRelease release, std::string signer = kKeyA) {
  return TReleaseReading{TReleaseFault::kNone, std::move(release), std::move(signer)};
}

// TFetchedRelease holds either a TFailure, when the fetch itself failed, or a reading. A refused
// reading carries an empty release and signer, so a decision can take nothing from it but the
// fault.
TFetchedRelease Refused(TReleaseFault fault) { return TReleaseReading{fault, {}, {}}; }

// The size is nullopt for the settings' package, for which no release states a size, and 3 for a
// release's package.
TTarget Package(std::string url, std::optional<std::uint64_t> size, std::string sha256) {
  return {TTarget::TKind::kPackage, std::move(url), size, std::move(sha256)};
}

// Differs from the package's digest and from both programs' digests, so a target that mixes them
// up fails the comparison.
const std::string kPatchSha256(64, 'd');

// A patch fits one program: its source digest must equal the installed program's for Decide to
// offer it. With kOldProgram as the source, an installed program of 64 nines, or none at all, gets
// the package alone.
TRelease WithPatch(TRelease release, std::string source = kOldProgram, std::string patch = "old-2.0.patch") {
  release.deltas.push_back({std::move(source), std::move(patch), 1, kPatchSha256});
  return release;
}

// Expects the patch file's size and digest, then the digest of the program it rebuilds, a member
// that Package leaves at its default.
TTarget Patch(std::string url) { return {TTarget::TKind::kPatch, std::move(url), 1, kPatchSha256, kNewProgram}; }

// The remembered states show the order of a signed release's checks. A refused reading, an older
// serial, a retired signer or an expired release leaves the state as it was. After those the
// serial and the retired keys are taken over, so an unusable package URL fails with serial 6
// stored, not 5. The installed program is compared after the expiry: an expired release fails even
// when its own program is there.
TEST(UpdateDecision, DecidesEachCourse) {
  const TUpdateCheck none = ChooseUpdateCheck(kUrl, kPackageSha256, "", "");
  const TUpdateCheck unchecked = ChooseUpdateCheck(kUrl, "", "", "");
  const TUpdateCheck pinned = ChooseUpdateCheck(kUrl, kPackageSha256, kOldProgram, "");
  // Paired with an installed digest of 64 small a's, this shows that the pin is compared without
  // regard to case.
  const TUpdateCheck pinnedUpper = ChooseUpdateCheck(kUrl, kPackageSha256, std::string(64, 'A'), "");
  const TUpdateCheck signedRelease = ChooseUpdateCheck(kUrl, "", "", kKeyA);
  const TReleaseState nothing;
  // The members are, in order, the serial last accepted, the retired keys, the program of the
  // accepted release, the memo and the program whose patch failed.
  const TReleaseState withMemo{0, {}, "", kMemo};
  // No program is on record as accepted, so whatever is installed does not count as a client this
  // user took from a release: a failure ends in kFail, and being left out of the rollout still
  // fetches.
  const TReleaseState serial5{5, {}, "", kMemo};
  // The same serial, but kOldProgram is on record as accepted: with it installed, a failure or a
  // place outside the rollout starts it instead.
  const TReleaseState acceptedOld{5, {}, kOldProgram, kMemo};
  const TReleaseState retiredA{5, {kKeyA}, "", std::nullopt};
  // A failed patch is remembered by the program it should have produced. kNewProgram is this
  // release's, so its patch is skipped and the package fetched; kOldProgram in the next state
  // belongs to an earlier release and does not hold the patch back.
  const TReleaseState patchFailed{5, {}, "", kMemo, kNewProgram};
  const TReleaseState earlierPatchFailed{5, {}, "", kMemo, kOldProgram};
  const std::string packageUrl = "http://pkg.example/site/client-2.0.zip";
  struct Case {
    const char* name;
    TDecisionInput input;
    TAction action;
    TDecisionReason reason;
    std::vector<TTarget> targets;
    std::optional<TFailureKind> failure;
    TReleaseState remember;
  };
  // Left out with an accepted client: rollout 0 excludes machine m, so kOldProgram starts and
  // stays the accepted program while the serial moves from 5 to 6. Without a machine id the same
  // release is fetched, even at rollout 0. At clock 1000 an expiry of 1000 still passes and 999 is
  // refused. When a signed release is fetched, remember already holds kNewProgram and no memo, the
  // state for a package that arrives; AfterTargetsFailed turns this back for an accepted client
  // when none does.
  const Case cases[] = {
      // No check: the package, checked by its digest when one is set.
      {"no check",
       {none, withMemo, "", std::nullopt, std::nullopt},
       TAction::kFetch,
       TDecisionReason::kPackage,
       {Package(kUrl, std::nullopt, kPackageSha256)},
       std::nullopt,
       nothing},
      {"no check, no digest",
       {unchecked, nothing, "", std::nullopt, std::nullopt},
       TAction::kFetch,
       TDecisionReason::kPackage,
       {Package(kUrl, std::nullopt, "")},
       std::nullopt,
       nothing},
      {"a package digest that is not hex",
       {ChooseUpdateCheck(kUrl, "xyz", "", ""), withMemo, "", {}, {}},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kSetting,
       nothing},
      // A pinned program.
      {"the pinned program installed",
       {pinned, withMemo, kOldProgram, {}, {}},
       TAction::kStartInstalled,
       TDecisionReason::kCurrent,
       {},
       std::nullopt,
       withMemo},
      {"the pin in capitals",
       {pinnedUpper, nothing, std::string(64, 'a'), {}, {}},
       TAction::kStartInstalled,
       TDecisionReason::kCurrent,
       {},
       std::nullopt,
       nothing},
      {"another program installed",
       {pinned, withMemo, kNewProgram, {}, {}},
       TAction::kFetch,
       TDecisionReason::kPackage,
       {Package(kUrl, std::nullopt, kPackageSha256)},
       std::nullopt,
       nothing},
      {"no program installed",
       {pinned, nothing, "", {}, {}},
       TAction::kFetch,
       TDecisionReason::kPackage,
       {Package(kUrl, std::nullopt, kPackageSha256)},
       std::nullopt,
       nothing},
      {"a pin that is not hex",
       {ChooseUpdateCheck(kUrl, "", std::string(64, 'g'), ""), withMemo, kOldProgram, {}, {}},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kSetting,
       withMemo},
      // Signed releases: the fetch and the file.
      {"the release cannot be fetched",
       {signedRelease, serial5, kOldProgram, TFailure(TFailureKind::kConnect, "refused"), "m"},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kConnect,
       serial5},
      {"too large",
       {signedRelease, serial5, kOldProgram, Refused(TReleaseFault::kTooLarge), "m"},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kReleaseTooLarge,
       serial5},
      {"malformed",
       {signedRelease, serial5, kOldProgram, Refused(TReleaseFault::kMalformed), "m"},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kReleaseMalformed,
       serial5},
      {"not signed with the keys",
       {signedRelease, serial5, kOldProgram, Refused(TReleaseFault::kBadSignature), "m"},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kReleaseSignature,
       serial5},
      {"a key setting that is not hex",
       {signedRelease, serial5, kOldProgram, Refused(TReleaseFault::kBadKey), "m"},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kSetting,
       serial5},
      // Signed releases: what is remembered.
      {"older than one accepted",
       {signedRelease, serial5, kOldProgram, Verified(ReleaseOf(4)), "m"},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kReleaseOlder,
       serial5},
      {"signed with a retired key",
       {signedRelease, retiredA, kOldProgram, Verified(ReleaseOf(6)), "m"},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kReleaseKeyRetired,
       retiredA},
      {"retiring its own signer",
       {signedRelease, serial5, kOldProgram, Verified(ReleaseOf(6, 100, "client-2.0.zip", {kKeyA})), "m"},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kReleaseKeyRetired,
       serial5},
      {"a new release",
       {signedRelease, serial5, kOldProgram, Verified(ReleaseOf(6)), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      {"the same serial again",
       {signedRelease, serial5, kOldProgram, Verified(ReleaseOf(5)), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {5, {}, kNewProgram, std::nullopt}},
      {"a new release signed by B retiring A",
       {signedRelease, serial5, kNewProgram, Verified(ReleaseOf(6, 100, "client-2.0.zip", {kKeyA}), kKeyB), "m"},
       TAction::kStartInstalled,
       TDecisionReason::kCurrent,
       {},
       std::nullopt,
       {6, {kKeyA}, kNewProgram, kMemo}},
      {"the release's program installed",
       {signedRelease, serial5, kNewProgram, Verified(ReleaseOf(6)), "m"},
       TAction::kStartInstalled,
       TDecisionReason::kCurrent,
       {},
       std::nullopt,
       {6, {}, kNewProgram, kMemo}},
      {"no package URL it fetches",
       {signedRelease, serial5, kOldProgram, Verified(ReleaseOf(6, 100, "ftp://host/client-2.0.zip")), "m"},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kReleaseMalformed,
       {6, {}, kNewProgram, kMemo}},
      {"no package URL it fetches, the accepted client installed",
       {signedRelease, acceptedOld, kOldProgram, Verified(ReleaseOf(6, 100, "ftp://host/client-2.0.zip")), "m"},
       TAction::kStartInstalled,
       TDecisionReason::kAcceptedAfterFailure,
       {},
       TFailureKind::kReleaseMalformed,
       {6, {}, kOldProgram, kMemo}},
      {"a new release, the accepted client installed",
       {signedRelease, acceptedOld, kOldProgram, Verified(ReleaseOf(6)), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      // Signed releases: the expiry, against the desktop's clock (1000).
      {"expiring after the clock",
       {signedRelease, serial5, kOldProgram, Verified(ExpiringAt(1001)), "m", 1000},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      {"expiring at the clock's second",
       {signedRelease, serial5, kNewProgram, Verified(ExpiringAt(1000)), "m", 1000},
       TAction::kStartInstalled,
       TDecisionReason::kCurrent,
       {},
       std::nullopt,
       {6, {}, kNewProgram, kMemo}},
      {"expired before the clock",
       {signedRelease, serial5, kOldProgram, Verified(ExpiringAt(999)), "m", 1000},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kReleaseExpired,
       serial5},
      {"expired, its own program installed",
       {signedRelease, serial5, kNewProgram, Verified(ExpiringAt(999)), "m", 1000},
       TAction::kFail,
       TDecisionReason::kFailed,
       {},
       TFailureKind::kReleaseExpired,
       serial5},
      {"no expiry, whatever the clock",
       {signedRelease, serial5, kNewProgram, Verified(ReleaseOf(6)), "m", UINT64_MAX},
       TAction::kStartInstalled,
       TDecisionReason::kCurrent,
       {},
       std::nullopt,
       {6, {}, kNewProgram, kMemo}},
      // Signed releases: the rollout.
      {"left out with a client it accepted",
       {signedRelease, acceptedOld, kOldProgram, Verified(ReleaseOf(6, 0)), "m"},
       TAction::kStartInstalled,
       TDecisionReason::kLeftOut,
       {},
       std::nullopt,
       {6, {}, kOldProgram, kMemo}},
      {"left out with a client it never accepted",
       {signedRelease, serial5, kOldProgram, Verified(ReleaseOf(6, 0)), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      {"left out without a client",
       {signedRelease, acceptedOld, "", Verified(ReleaseOf(6, 0)), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      {"no machine id: in every rollout",
       {signedRelease, acceptedOld, kOldProgram, Verified(ReleaseOf(6, 0)), {}},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      // Signed releases: a patch for the installed program comes before the package.
      {"a patch for the installed program",
       {signedRelease, serial5, kOldProgram, Verified(WithPatch(ReleaseOf(6))), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Patch("http://pkg.example/site/old-2.0.patch"), Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      {"a patch for another program",
       {signedRelease, serial5, std::string(64, '9'), Verified(WithPatch(ReleaseOf(6))), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      {"a patch, no program installed",
       {signedRelease, serial5, "", Verified(WithPatch(ReleaseOf(6))), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      {"this release's patch failed before",
       {signedRelease, patchFailed, kOldProgram, Verified(WithPatch(ReleaseOf(6))), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt, kNewProgram}},
      {"an earlier release's patch failed",
       {signedRelease, earlierPatchFailed, kOldProgram, Verified(WithPatch(ReleaseOf(6))), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Patch("http://pkg.example/site/old-2.0.patch"), Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt, kOldProgram}},
      {"a patch outside the rollout, with a client it never accepted",
       {signedRelease, serial5, kOldProgram, Verified(WithPatch(ReleaseOf(6, 0))), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      {"a patch at an absolute URL",
       {signedRelease, serial5, kOldProgram,
        Verified(WithPatch(ReleaseOf(6), kOldProgram, "https://cdn.example/p/old-2.0.patch")), "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Patch("https://cdn.example/p/old-2.0.patch"), Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
      {"a patch at no URL it fetches",
       {signedRelease, serial5, kOldProgram, Verified(WithPatch(ReleaseOf(6), kOldProgram, "ftp://host/old.patch")),
        "m"},
       TAction::kFetch,
       TDecisionReason::kNewRelease,
       {Package(packageUrl, 3, kPackageSha256)},
       std::nullopt,
       {6, {}, kNewProgram, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fetch's result, the machine id and the clock all come in the input, so a row fixes the
    // whole decision.
    const TDecision decision = Decide(c.input);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.reason, c.reason);
    // Order matters: a patch that fits stands before the package, and the package still follows it
    // as the other way to the same program.
    EXPECT_EQ(decision.targets, c.targets);
    EXPECT_EQ(decision.failure ? std::optional(decision.failure->Kind()) : std::nullopt, c.failure);
    // The whole state is compared, so a row also fails when a decision loses the retired keys or
    // the record of a failed patch.
    EXPECT_EQ(decision.remember, c.remember);
  }
}

// Every failure before a new package is in place, with a signed release: the client of a
// release this user accepted starts, the failure told; another client, or none, fails.
TEST(UpdateDecision, StartsTheAcceptedClientAfterEveryFailure) {
  const TUpdateCheck signedRelease = ChooseUpdateCheck(kUrl, "", "", kKeyA);
  const TReleaseState acceptedOld{5, {}, kOldProgram, kMemo};
  // Unlike the state of this name in the test above, it has kOldProgram accepted, so the refusal
  // of key A can still end in a start.
  const TReleaseState retiredA{5, {kKeyA}, kOldProgram, kMemo};
  struct Case {
    const char* name;
    TFetchedRelease release;
    TFailureKind failure;
    // The default serves the rows that do not hang on a retired key; the one that does names
    // retiredA instead.
    TReleaseState remembered = {5, {}, kOldProgram, kMemo};
  };
  // The rows fall into three groups: the fetch failed, the release was read but refused, and a
  // good reading was turned down by the state or the clock. The last group relies on 4 being below
  // the remembered 5, on key A being in retiredA, and on 999 lying before the clock's 1000. A bad
  // key is reported as kSetting because the fault is in the settings, not in the release.
  const Case cases[] = {
      {"the server's name unknown", TFailure(TFailureKind::kNameLookup, "x"), TFailureKind::kNameLookup},
      {"connection refused", TFailure(TFailureKind::kConnect, "x"), TFailureKind::kConnect},
      {"the connection reset", TFailure(TFailureKind::kSocket, "x"), TFailureKind::kSocket},
      {"a TLS handshake", TFailure(TFailureKind::kTlsHandshake, "x"), TFailureKind::kTlsHandshake},
      {"an untrusted certificate", TFailure(TFailureKind::kCertificate, "x"), TFailureKind::kCertificate},
      {"the proxy", TFailure(TFailureKind::kProxy, "x"), TFailureKind::kProxy},
      {"the proxy logon cancelled or refused", TFailure(TFailureKind::kProxyAuth, "x", 0, 407),
       TFailureKind::kProxyAuth},
      {"404", TFailure(TFailureKind::kStatus, "x", 0, 404), TFailureKind::kStatus},
      {"503", TFailure(TFailureKind::kStatus, "x", 0, 503), TFailureKind::kStatus},
      {"a stall", TFailure(TFailureKind::kStall, "x"), TFailureKind::kStall},
      {"no head in time", TFailure(TFailureKind::kHeadTimeout, "x"), TFailureKind::kHeadTimeout},
      {"a malformed head", TFailure(TFailureKind::kHeadMalformed, "x"), TFailureKind::kHeadMalformed},
      {"too large", Refused(TReleaseFault::kTooLarge), TFailureKind::kReleaseTooLarge},
      {"malformed", Refused(TReleaseFault::kMalformed), TFailureKind::kReleaseMalformed},
      {"not signed with the keys", Refused(TReleaseFault::kBadSignature), TFailureKind::kReleaseSignature},
      {"a key setting that is not hex", Refused(TReleaseFault::kBadKey), TFailureKind::kSetting},
      {"older than one accepted", Verified(ReleaseOf(4)), TFailureKind::kReleaseOlder},
      {"signed with a retired key", Verified(ReleaseOf(6)), TFailureKind::kReleaseKeyRetired, retiredA},
      {"expired", Verified(ExpiringAt(999)), TFailureKind::kReleaseExpired},
  };
  enum class TInstalled { kAccepted, kAnother, kNone };
  for (const Case& c : cases) {
    for (const TInstalled installed : {TInstalled::kAccepted, TInstalled::kAnother, TInstalled::kNone}) {
      SCOPED_TRACE(std::string(c.name) + (installed == TInstalled::kAccepted  ? ", the accepted client"
                                          : installed == TInstalled::kAnother ? ", another client"
                                                                              : ", no client"));
      // A digest of 64 threes is neither the accepted program nor the release's, so it stands for
      // a client that no accepted release is known to have brought.
      const std::string program = installed == TInstalled::kAccepted  ? kOldProgram
                                  : installed == TInstalled::kAnother ? std::string(64, '3')
                                                                      : "";
      const TDecision decision = Decide({signedRelease, c.remembered, program, c.release, "m", 1000});
      const bool starts = installed == TInstalled::kAccepted;
      EXPECT_EQ(decision.action, starts ? TAction::kStartInstalled : TAction::kFail);
      EXPECT_EQ(decision.reason, starts ? TDecisionReason::kAcceptedAfterFailure : TDecisionReason::kFailed);
      EXPECT_TRUE(decision.targets.empty());
      ASSERT_TRUE(decision.failure);
      EXPECT_EQ(decision.failure->Kind(), c.failure);
      // The status of a failed fetch, such as 407 or 404, must survive into the decision; a
      // release turned down after it was read has none, so 0 is expected.
      EXPECT_EQ(decision.failure->HttpStatus(),
                std::get_if<TFailure>(&c.release) ? std::get<TFailure>(c.release).HttpStatus() : 0);
      // None of these failures may touch the state: a release that was not accepted must not raise
      // the serial or add retired keys.
      EXPECT_EQ(decision.remember, c.remembered);
    }
  }
}

// A new release's package that does not come in place: the accepted client starts where
// it was installed, and stays the accepted one; else the failed-download course.
TEST(UpdateDecision, AfterTheTargetsFailedStartsOnlyAnAcceptedClient) {
  const TUpdateCheck signedRelease = ChooseUpdateCheck(kUrl, "", "", kKeyA);
  const TReleaseState acceptedOld{5, {}, kOldProgram, kMemo};
  const TReleaseState serial5{5, {}, "", kMemo};
  struct Case {
    const char* name;
    TDecisionInput input;
    TAction action;
    TReleaseState remember;
  };
  // First row traced: Decide orders a fetch that remembers serial 6, kNewProgram and no memo;
  // after the failure serial 6 stays, while kOldProgram and kMemo return. In the rows that fail
  // after a signed release, serial 6 and kNewProgram stay. The last two rows have no release, so
  // serial 5 and kOldProgram pass through and just the memo is gone.
  const Case cases[] = {
      {"the accepted client installed",
       {signedRelease, acceptedOld, kOldProgram, Verified(ReleaseOf(6)), "m"},
       TAction::kStartInstalled,
       {6, {}, kOldProgram, kMemo}},
      {"a client never accepted",
       {signedRelease, serial5, kOldProgram, Verified(ReleaseOf(6)), "m"},
       TAction::kFail,
       {6, {}, kNewProgram, std::nullopt}},
      {"no client",
       {signedRelease, acceptedOld, "", Verified(ReleaseOf(6)), "m"},
       TAction::kFail,
       {6, {}, kNewProgram, std::nullopt}},
      {"no check: the settings' package",
       {ChooseUpdateCheck(kUrl, kPackageSha256, "", ""), acceptedOld, "", std::nullopt, std::nullopt},
       TAction::kFail,
       {5, {}, kOldProgram, std::nullopt}},
      {"a pinned program",
       {ChooseUpdateCheck(kUrl, kPackageSha256, kOldProgram, ""), acceptedOld, kNewProgram, std::nullopt, std::nullopt},
       TAction::kFail,
       {5, {}, kOldProgram, std::nullopt}},
  };
  // The course does not depend on why the targets failed: a refused connection, a wrong size or
  // digest and a full disk end alike, with the kind passed on.
  for (const TFailureKind kind : {TFailureKind::kConnect, TFailureKind::kStatus, TFailureKind::kPackageSize,
                                  TFailureKind::kPackageDigest, TFailureKind::kDiskFull}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const TDecision fetch = Decide(c.input);
      ASSERT_EQ(fetch.action, TAction::kFetch);
      // The fetch decision and the failure are the only arguments, so the decision has to carry
      // the accepted program and the memo that its own remember member no longer holds; without
      // them the first row could not get both back.
      const TDecision after = AfterTargetsFailed(fetch, TFailure(kind, "x"));
      EXPECT_EQ(after.action, c.action);
      EXPECT_EQ(after.reason,
                c.action == TAction::kFail ? TDecisionReason::kFailed : TDecisionReason::kAcceptedAfterFailure);
      ASSERT_TRUE(after.failure);
      EXPECT_EQ(after.failure->Kind(), kind);
      EXPECT_EQ(after.remember, c.remember);
    }
  }
}

}  // namespace
}  // namespace corva
