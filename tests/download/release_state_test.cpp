#include "download/release_state.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/map_memory.h"

namespace corva {
namespace {

const std::string kKeyA(128, 'a');
const std::string kKeyB(128, 'b');
const std::string kProgramOld(64, '1');
const std::string kProgramNew(64, '2');
const std::string kPath = "C:\\Trevalion\\Trevalion.exe";
const TFileIdentity kIdentity{104857600, 134104000000000000, 0x1234abcd, 0x0001000000002a3f};
const TProgramMemo kMemo{kPath, kIdentity, kProgramOld};

TReleaseState Read(test::TMemoryValues values) {
  test::TMapMemory memory(values);
  return ReadReleaseState(memory);
}

TRelease ReleaseOf(std::uint64_t serial, std::string program = kProgramNew, std::vector<std::string> retired = {}) {
  TRelease release;
  release.package = "client.zip";
  release.sha256 = std::string(64, 'c');
  release.programSha256 = std::move(program);
  release.serial = serial;
  release.retired = std::move(retired);
  return release;
}

TEST(ReleaseState, ReadsWhatItWrote) {
  const TReleaseState state{1766044800, {kKeyA, kKeyB}, kProgramOld, kMemo, kProgramNew};
  test::TMemoryValues values, noValues;
  test::TMapMemory memory(values);
  WriteReleaseState(memory, state);
  EXPECT_EQ(ReadReleaseState(memory), state);
  EXPECT_EQ(values.at(memory_value::kProgramMemo),
            "104857600 134104000000000000 305441741 281474976721471 " + kProgramOld + " " + kPath);
  test::TMapMemory empty(noValues);
  WriteReleaseState(empty, TReleaseState{});
  EXPECT_EQ(ReadReleaseState(empty), TReleaseState{});
}

TEST(ReleaseState, AValueItCannotParseCountsAsAbsent) {
  using namespace memory_value;
  const std::string memo = ProgramMemoText(kMemo);
  struct Case {
    const char* label;
    std::map<std::string, std::string> values;
    TReleaseState state;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"a serial", {{kHighestSerial, "42"}}, {42, {}, "", {}}},
      {"a serial that is no number", {{kHighestSerial, "forty-two"}}, {}},
      {"a negative serial", {{kHighestSerial, "-42"}}, {}},
      {"a serial with a leading zero", {{kHighestSerial, "042"}}, {}},
      {"a serial beyond 64 bits", {{kHighestSerial, "18446744073709551616"}}, {}},
      {"a serial with a space", {{kHighestSerial, "42 "}}, {}},
      {"retired keys", {{kRetiredKeys, kKeyA + "," + kKeyB}}, {0, {kKeyA, kKeyB}, "", {}}},
      {"a retired key cut short", {{kRetiredKeys, kKeyA + "," + kKeyB.substr(1)}}, {}},
      {"a retired key in capitals", {{kRetiredKeys, std::string(128, 'A')}}, {}},
      {"an accepted program", {{kAcceptedProgramSha256, kProgramOld}}, {0, {}, kProgramOld, {}}},
      {"an accepted program that is no digest", {{kAcceptedProgramSha256, "abc"}}, {}},
      {"a memo", {{kProgramMemo, memo}}, {0, {}, "", kMemo}},
      {"a memo without its path", {{kProgramMemo, memo.substr(0, memo.size() - kPath.size() - 1)}}, {}},
      {"a memo with a size that is no number", {{kProgramMemo, "x" + memo}}, {}},
      {"a memo with a digest cut short", {{kProgramMemo, "1 2 3 4 abc " + kPath}}, {}},
      {"an empty memo", {{kProgramMemo, ""}}, {}},
      {"a failed delta", {{kFailedDeltaProgramSha256, kProgramNew}}, {0, {}, "", {}, kProgramNew}},
      {"a failed delta that is no digest", {{kFailedDeltaProgramSha256, kProgramNew.substr(1)}}, {}},
      {"a failed delta in capitals", {{kFailedDeltaProgramSha256, std::string(64, 'A')}}, {}},
      {"one garbage value leaves the others", {{kHighestSerial, "7"}, {kProgramMemo, "garbage"}}, {7, {}, "", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Read(c.values), c.state);
  }
}

TEST(JudgeRelease, RefusesAnOlderSerialAndARetiredSigner) {
  const TReleaseState state{10, {kKeyA}, kProgramOld, {}};
  struct Case {
    const char* label;
    TReleaseState state;
    TRelease release;
    std::string signer;
    TReleaseVerdict verdict;
  };
  const Case cases[] = {
      {"a higher serial", state, ReleaseOf(11), kKeyB, TReleaseVerdict::kAccepted},
      {"the same serial", state, ReleaseOf(10), kKeyB, TReleaseVerdict::kAccepted},
      {"a lower serial", state, ReleaseOf(9), kKeyB, TReleaseVerdict::kOlder},
      {"format 1 after format 2", state, ReleaseOf(0), kKeyB, TReleaseVerdict::kOlder},
      {"format 1, nothing remembered", {}, ReleaseOf(0), kKeyA, TReleaseVerdict::kAccepted},
      {"signed with a retired key", state, ReleaseOf(11), kKeyA, TReleaseVerdict::kRetiredKey},
      {"retiring its own signer", {}, ReleaseOf(11, kProgramNew, {kKeyB}), kKeyB, TReleaseVerdict::kRetiredKey},
      {"retiring the other key", {}, ReleaseOf(11, kProgramNew, {kKeyA}), kKeyB, TReleaseVerdict::kAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(JudgeRelease(c.state, c.release, c.signer), c.verdict);
  }
}

TEST(ChooseCourse, ALeftOutDesktopKeepsOnlyAClientItAccepted) {
  const TReleaseState accepted{5, {}, kProgramOld, {}};
  const std::string other(64, '9');
  struct Case {
    const char* label;
    TReleaseState state;
    std::string installed;
    bool inRollout;
    TReleaseCourse course;
  };
  const Case cases[] = {
      {"in, the release's program installed", accepted, kProgramNew, true, TReleaseCourse::kCurrent},
      {"out, the release's program installed", accepted, kProgramNew, false, TReleaseCourse::kCurrent},
      {"in, an accepted program installed", accepted, kProgramOld, true, TReleaseCourse::kTake},
      {"out, an accepted program installed", accepted, kProgramOld, false, TReleaseCourse::kLeftOut},
      {"out, a program never accepted", accepted, other, false, TReleaseCourse::kTake},
      {"out, no program", accepted, "", false, TReleaseCourse::kTake},
      {"out, nothing remembered", {}, kProgramOld, false, TReleaseCourse::kTake},
      {"out, nothing remembered, no program", {}, "", false, TReleaseCourse::kTake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ChooseCourse(c.state, ReleaseOf(6), c.installed, c.inRollout), c.course);
  }
}

TEST(Accept, RemembersTheSerialTheRetiredKeysAndTheProgramInPlace) {
  const TReleaseState before{5, {kKeyA}, kProgramOld, kMemo};
  EXPECT_EQ(Accept(before, ReleaseOf(6), TReleaseCourse::kTake), (TReleaseState{6, {kKeyA}, kProgramNew, kMemo}));
  EXPECT_EQ(Accept(before, ReleaseOf(6), TReleaseCourse::kCurrent), (TReleaseState{6, {kKeyA}, kProgramNew, kMemo}));
  EXPECT_EQ(Accept(before, ReleaseOf(6, kProgramNew, {kKeyB}), TReleaseCourse::kLeftOut),
            (TReleaseState{6, {kKeyA, kKeyB}, kProgramOld, kMemo}));
  EXPECT_EQ(Accept(before, ReleaseOf(5, kProgramNew, {kKeyA}), TReleaseCourse::kTake),
            (TReleaseState{5, {kKeyA}, kProgramNew, kMemo}));
}

TEST(ChooseDelta, ThePatchOfTheInstalledProgramUnlessItFailedForThisRelease) {
  TRelease release = ReleaseOf(6);
  release.deltas = {{kProgramOld, "old-new.patch", 100, std::string(64, 'd')}};
  const TReleaseState failedBefore{5, {}, kProgramOld, {}, kProgramOld};
  const TReleaseState failedNow{5, {}, kProgramOld, {}, kProgramNew};
  struct Case {
    const char* label;
    TReleaseState state;
    std::string installed;
    bool inRollout;
    bool patch;
  };
  const Case cases[] = {
      {"its source installed", {}, kProgramOld, true, true},
      {"its source installed, in capitals", {}, std::string(64, '1'), true, true},
      {"another program installed", {}, std::string(64, '9'), true, false},
      {"no program", {}, "", true, false},
      {"outside the rollout", {}, kProgramOld, false, false},
      {"the patch of an earlier release failed", failedBefore, kProgramOld, true, true},
      {"this release's patch failed", failedNow, kProgramOld, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TReleaseDelta* delta = ChooseDelta(c.state, release, c.installed, c.inRollout);
    EXPECT_EQ(delta, c.patch ? &release.deltas.front() : nullptr);
  }
}

TEST(RememberedDigest, AnyChangeToTheFileRecomputesIt) {
  const TReleaseState state{0, {}, "", kMemo};
  const auto changed = [](auto change) {
    TFileIdentity identity = kIdentity;
    change(identity);
    return identity;
  };
  struct Case {
    const char* label;
    TReleaseState state;
    std::string path;
    TFileIdentity identity;
    bool memoAllowed;
    std::optional<std::string> digest;
  };
  const Case cases[] = {
      {"the same file", state, kPath, kIdentity, true, kProgramOld},
      {"no memo", {}, kPath, kIdentity, true, std::nullopt},
      {"another path", state, "C:\\Other\\Trevalion.exe", kIdentity, true, std::nullopt},
      {"another size", state, kPath, changed([](TFileIdentity& i) { ++i.size; }), true, std::nullopt},
      {"another write time", state, kPath, changed([](TFileIdentity& i) { ++i.writeTime; }), true, std::nullopt},
      {"another volume", state, kPath, changed([](TFileIdentity& i) { ++i.volume; }), true, std::nullopt},
      {"another file index", state, kPath, changed([](TFileIdentity& i) { ++i.index; }), true, std::nullopt},
      // Same size, time and id, new bytes: in a folder another account can write, nothing
      // tells this from the file remembered, so it is hashed.
      {"rewritten in place with its time put back", state, kPath, kIdentity, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RememberedDigest(c.state, c.path, c.identity, c.memoAllowed), c.digest);
  }
}

}  // namespace
}  // namespace corva
