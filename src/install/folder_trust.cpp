#include "install/folder_trust.h"

#include <algorithm>

namespace corva {
namespace {

constexpr std::string_view kAdministrators = "S-1-5-32-544";
constexpr std::string_view kSystem = "S-1-5-18";

bool IsTrustedAccount(std::string_view userSid, std::string_view sid) {
  return sid == userSid || sid == kAdministrators || sid == kSystem;
}

bool OthersMayChange(std::string_view userSid, const std::vector<TAccessEntry>& accessList) {
  return std::any_of(accessList.begin(), accessList.end(), [&](const TAccessEntry& entry) {
    return entry.allows && !entry.inheritOnly && (entry.mask & kChangingRights) != 0 &&
           !IsTrustedAccount(userSid, entry.sid);
  });
}

TTrustRule RuleFor(std::string_view userSid, TVolumeKind volume,
                   const std::vector<std::optional<TObjectSecurity>>& objects) {
  if (volume == TVolumeKind::kRemote) return TTrustRule::kRemoteVolume;
  if (volume == TVolumeKind::kNoAccessLists) return TTrustRule::kNoAccessLists;
  if (userSid.empty() || objects.empty()) return TTrustRule::kUnreadable;
  for (const auto& object : objects) {
    if (!object) return TTrustRule::kUnreadable;
    if (!IsTrustedAccount(userSid, object->owner)) return TTrustRule::kOtherOwner;
    if (!object->accessList || OthersMayChange(userSid, *object->accessList)) return TTrustRule::kOthersMayWrite;
  }
  return TTrustRule::kOwnedAndClosed;
}

}  // namespace

TProgramTrust JudgeProgramTrust(std::string_view userSid, TVolumeKind volume,
                                const std::vector<std::optional<TObjectSecurity>>& objects) {
  const TTrustRule rule = RuleFor(userSid, volume, objects);
  const bool trusted = rule == TTrustRule::kOwnedAndClosed;
  return {rule, trusted, !trusted};
}

const char* TrustRuleWord(TTrustRule rule) {
  switch (rule) {
    case TTrustRule::kRemoteVolume:
      return "remote-volume";
    case TTrustRule::kNoAccessLists:
      return "no-access-lists";
    case TTrustRule::kOtherOwner:
      return "other-owner";
    case TTrustRule::kOthersMayWrite:
      return "others-may-write";
    case TTrustRule::kOwnedAndClosed:
      return "owned";
    case TTrustRule::kUnreadable:
      break;
  }
  return "unreadable";
}

}  // namespace corva
