// Arbitrary per-user values where the launcher keeps its release memory (anyone who runs as
// the user can write them): the highest serial, the retired keys, the accepted program and
// the program memo, in that order in the input, each as FuzzedDataProvider's string (a
// backslash followed by another byte ends one). Nothing may crash or read out of bounds;
// what is kept reads back the same once written; a memo that is read is its own text, and
// gives its digest for its own path and identity only; accepting a release never lowers
// the serial nor forgets a retired key.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "download/release_state.h"
#include "support/map_memory.h"

namespace {

using namespace corva;

constexpr const char* kValueNames[] = {memory_value::kHighestSerial, memory_value::kRetiredKeys,
                                       memory_value::kAcceptedProgramSha256, memory_value::kProgramMemo,
                                       memory_value::kFailedDeltaProgramSha256};

void CheckMemo(const TReleaseState& state, const std::string& memoText) {
  const auto memo = ParseProgramMemo(memoText);
  if (memo != state.programMemo) std::abort();
  if (!memo) return;
  if (ProgramMemoText(*memo) != memoText) std::abort();
  if (RememberedDigest(state, memo->path, memo->identity, true) != memo->sha256) std::abort();
  TFileIdentity other = memo->identity;
  ++other.writeTime;
  if (RememberedDigest(state, memo->path, other, true) ||
      RememberedDigest(state, memo->path + "x", memo->identity, true) ||
      RememberedDigest(state, memo->path, memo->identity, false))
    std::abort();
}

void CheckAccept(const TReleaseState& state, const TRelease& release) {
  for (const TReleaseCourse course : {TReleaseCourse::kCurrent, TReleaseCourse::kLeftOut, TReleaseCourse::kTake}) {
    const TReleaseState accepted = Accept(state, release, course);
    if (accepted.highestSerial < state.highestSerial) std::abort();
    for (const std::string& key : state.retiredKeys) {
      if (std::find(accepted.retiredKeys.begin(), accepted.retiredKeys.end(), key) == accepted.retiredKeys.end())
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  test::TMemoryValues values;
  for (const char* name : kValueNames) values[name] = input.ConsumeRandomLengthString();
  test::TMapMemory memory(values);
  const TReleaseState state = ReadReleaseState(memory);

  test::TMemoryValues writtenValues;
  test::TMapMemory written(writtenValues);
  WriteReleaseState(written, state);
  if (ReadReleaseState(written) != state) std::abort();
  CheckMemo(state, values[memory_value::kProgramMemo]);

  TRelease release;
  release.serial = state.highestSerial / 2;
  release.programSha256 = state.acceptedProgramSha256;
  if (!state.retiredKeys.empty()) {
    if (JudgeRelease(state, release, state.retiredKeys.front()) == TReleaseVerdict::kAccepted) std::abort();
    release.retired.push_back(state.retiredKeys.back());
  }
  CheckAccept(state, release);
  return 0;
}
