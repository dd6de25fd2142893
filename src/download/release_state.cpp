#include "download/release_state.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/hex.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace corva {
namespace {

// The text up to the next space, removed from `text` with that space; nullopt when there
// is no space.
std::optional<std::string_view> TakeWord(std::string_view& text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(0, space);
  text.remove_prefix(space + 1);
  return word;
}

std::vector<std::string> ParseRetiredKeys(std::string_view text) {
  std::vector<std::string> keys;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view key = text.substr(0, comma);
    if (!IsLowerHexDigits(key, 2 * kP256PublicKeySize)) return {};
    keys.emplace_back(key);
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  return keys;
}

std::string RetiredKeysText(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) {
    if (!text.empty()) text += ',';
    text += key;
  }
  return text;
}

bool Contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

std::string ProgramMemoText(const TProgramMemo& memo) {
  std::string text;
  for (const std::uint64_t number :
       {memo.identity.size, memo.identity.writeTime, memo.identity.volume, memo.identity.index}) {
    text += std::to_string(number);
    text += ' ';
  }
  text += memo.sha256;
  text += ' ';
  text += memo.path;
  return text;
}

std::optional<TProgramMemo> ParseProgramMemo(std::string_view text) {
  std::optional<std::uint64_t> numbers[4];
  for (auto& number : numbers) {
    const auto word = TakeWord(text);
    if (!word || !(number = ParseCanonicalDecimal(*word))) return std::nullopt;
  }
  const auto sha256 = TakeWord(text);
  if (!sha256 || !IsLowerHexDigits(*sha256, 2 * kSha256Size) || text.empty()) return std::nullopt;
  return TProgramMemo{std::string(text), {*numbers[0], *numbers[1], *numbers[2], *numbers[3]}, std::string(*sha256)};
}

TReleaseState ReadReleaseState(TReleaseMemory& memory) {
  TReleaseState state;
  if (const auto serial = memory.Read(memory_value::kHighestSerial)) {
    if (const auto number = ParseCanonicalDecimal(*serial)) state.highestSerial = *number;
  }
  if (const auto keys = memory.Read(memory_value::kRetiredKeys)) state.retiredKeys = ParseRetiredKeys(*keys);
  if (const auto program = memory.Read(memory_value::kAcceptedProgramSha256)) {
    if (IsLowerHexDigits(*program, 2 * kSha256Size)) state.acceptedProgramSha256 = *program;
  }
  if (const auto memo = memory.Read(memory_value::kProgramMemo)) state.programMemo = ParseProgramMemo(*memo);
  if (const auto program = memory.Read(memory_value::kFailedDeltaProgramSha256)) {
    if (IsLowerHexDigits(*program, 2 * kSha256Size)) state.failedDeltaProgramSha256 = *program;
  }
  return state;
}

void WriteReleaseState(TReleaseMemory& memory, const TReleaseState& state) {
  memory.Write(memory_value::kHighestSerial, std::to_string(state.highestSerial));
  memory.Write(memory_value::kRetiredKeys, RetiredKeysText(state.retiredKeys));
  memory.Write(memory_value::kAcceptedProgramSha256, state.acceptedProgramSha256);
  memory.Write(memory_value::kProgramMemo, state.programMemo ? ProgramMemoText(*state.programMemo) : "");
  memory.Write(memory_value::kFailedDeltaProgramSha256, state.failedDeltaProgramSha256);
}

TReleaseVerdict JudgeRelease(const TReleaseState& state, const TRelease& release, std::string_view signer) {
  if (release.serial < state.highestSerial) return TReleaseVerdict::kOlder;
  if (Contains(state.retiredKeys, signer) || Contains(release.retired, signer)) return TReleaseVerdict::kRetiredKey;
  return TReleaseVerdict::kAccepted;
}

TReleaseCourse ChooseCourse(const TReleaseState& state, const TRelease& release, std::string_view installedSha256,
                            bool inRollout) {
  if (!installedSha256.empty() && installedSha256 == release.programSha256) return TReleaseCourse::kCurrent;
  if (!inRollout && !installedSha256.empty() && installedSha256 == state.acceptedProgramSha256)
    return TReleaseCourse::kLeftOut;
  return TReleaseCourse::kTake;
}

TReleaseState Accept(TReleaseState state, const TRelease& release, TReleaseCourse course) {
  state.highestSerial = std::max(state.highestSerial, release.serial);
  for (const std::string& key : release.retired) {
    if (!Contains(state.retiredKeys, key)) state.retiredKeys.push_back(key);
  }
  if (course != TReleaseCourse::kLeftOut) state.acceptedProgramSha256 = release.programSha256;
  return state;
}

const TReleaseDelta* ChooseDelta(const TReleaseState& state, const TRelease& release, std::string_view installedSha256,
                                 bool inRollout) {
  if (!inRollout || installedSha256.empty() || state.failedDeltaProgramSha256 == release.programSha256) return nullptr;
  return DeltaFrom(release, installedSha256);
}

std::optional<std::string> RememberedDigest(const TReleaseState& state, std::string_view path,
                                            const TFileIdentity& identity, bool memoAllowed) {
  if (!memoAllowed || !state.programMemo || state.programMemo->path != path || state.programMemo->identity != identity)
    return std::nullopt;
  return state.programMemo->sha256;
}

}  // namespace corva
