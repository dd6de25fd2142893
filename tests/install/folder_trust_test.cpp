/*
 * Tests the judgement on whether accounts other than the user could change the installed program
 * or its folders. Small helpers build the owner and access list of each level, starting from the
 * list the launcher sets; the rows then spoil parts of it or add something harmless, and
 * JudgeProgramTrust must name the rule that applies. Whatever could not be read counts as
 * untrusted. A second test fixes the word for each rule.
 */
#include "install/folder_trust.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corva {
namespace {

const std::string kUser = "S-1-5-21-1-2-3-1001";
const std::string kOtherUser = "S-1-5-21-1-2-3-1002";
const std::string kAdministrators = "S-1-5-32-544";
const std::string kSystem = "S-1-5-18";
const std::string kAuthenticatedUsers = "S-1-5-11";
const std::string kUsers = "S-1-5-32-545";

constexpr std::uint32_t kFullAccess = 0x1F01FF;
constexpr std::uint32_t kReadAndExecute = 0x1200A9;
constexpr std::uint32_t kModify = 0x1301BF;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
// Alone, this right leaves the trust intact. It is also part of kModify, which is refused for its
// other bits.
constexpr std::uint32_t kWriteAttributes = 0x100;

// The first flag makes the entry an allowing one; the second limits it to what is made inside the
// folder, leaving the folder itself unaffected.
TAccessEntry Allow(std::string sid, std::uint32_t mask) { return {true, false, mask, std::move(sid)}; }

// The list the launcher gives the folders it makes.
std::vector<TAccessEntry> Protected(const std::string& user = kUser) {
  return {Allow(user, kFullAccess), Allow(kAdministrators, kFullAccess), Allow(kSystem, kFullAccess),
          Allow(kAuthenticatedUsers, kReadAndExecute)};
}

std::vector<TAccessEntry> With(std::vector<TAccessEntry> list, TAccessEntry entry) {
  list.push_back(std::move(entry));
  return list;
}

// A nullopt list means the object has no access list at all, which Windows treats as full access
// for everyone, unlike an empty list, which grants nothing.
std::optional<TObjectSecurity> Object(std::string owner, std::optional<std::vector<TAccessEntry>> list = Protected()) {
  return TObjectSecurity{std::move(owner), std::move(list)};
}

// CorvaSoft, CorvaSoft\Trevalion and the program, each as given.
std::vector<std::optional<TObjectSecurity>> Levels(std::optional<TObjectSecurity> program = Object(kUser)) {
  // Outermost first. A row may leave the program off, which is trusted as not yet installed; a
  // nullopt entry is a level that could not be read, which is refused.
  return {Object(kUser), Object(kUser), std::move(program)};
}

TEST(JudgeProgramTrust, OnlyAFolderNoOtherAccountCanChangeKeepsTheMemo) {
  using enum TTrustRule;
  const TProgramTrust trusted{kOwnedAndClosed, true, false};
  // Refusals differ in the rule alone; both flags are the reverse of the trusted ones.
  const auto untrusted = [](TTrustRule rule) { return TProgramTrust{rule, false, true}; };
  struct Case {
    const char* label;
    std::string userSid;
    TVolumeKind volume;
    std::vector<std::optional<TObjectSecurity>> objects;
    TProgramTrust trust;
  };
  // Two rows show the order: a remote drive with another user's program gives kRemoteVolume, and a
  // folder whose other owner also holds full access gives kOtherOwner, not kOthersMayWrite. A
  // single right is enough to refuse, as 0x40000 on the program or 0x40 on the outer folder. A
  // denying entry gives nobody a right, so its full mask does no harm. A missing user SID or an
  // empty list of objects is kUnreadable rather than trusted.
  const Case cases[] = {
      {"made by this user with the protected list", kUser, TVolumeKind::kAccessLists, Levels(), trusted},
      {"no program yet", kUser, TVolumeKind::kAccessLists, {Object(kUser), Object(kUser)}, trusted},
      {"the program owned by Administrators", kUser, TVolumeKind::kAccessLists, Levels(Object(kAdministrators)),
       trusted},
      {"the folder owned by SYSTEM",
       kUser,
       TVolumeKind::kAccessLists,
       {Object(kSystem), Object(kSystem), Object(kUser)},
       trusted},
      {"another user's folder",
       kUser,
       TVolumeKind::kAccessLists,
       {Object(kOtherUser, Protected(kOtherUser)), Object(kOtherUser, Protected(kOtherUser)), Object(kUser)},
       untrusted(kOtherOwner)},
      {"another user's CorvaSoft only",
       kUser,
       TVolumeKind::kAccessLists,
       {Object(kOtherUser), Object(kUser), Object(kUser)},
       untrusted(kOtherOwner)},
      {"another user's program", kUser, TVolumeKind::kAccessLists, Levels(Object(kOtherUser)), untrusted(kOtherOwner)},
      {"Authenticated Users may modify", kUser, TVolumeKind::kAccessLists,
       Levels(Object(kUser, With(Protected(), Allow(kAuthenticatedUsers, kModify)))), untrusted(kOthersMayWrite)},
      {"Users have generic write",
       kUser,
       TVolumeKind::kAccessLists,
       {Object(kUser), Object(kUser, With(Protected(), Allow(kUsers, kGenericWrite))), Object(kUser)},
       untrusted(kOthersMayWrite)},
      {"another user has generic all", kUser, TVolumeKind::kAccessLists,
       Levels(Object(kUser, With(Protected(), Allow(kOtherUser, kGenericAll)))), untrusted(kOthersMayWrite)},
      {"another user may change the list only", kUser, TVolumeKind::kAccessLists,
       Levels(Object(kUser, With(Protected(), Allow(kOtherUser, 0x40000)))), untrusted(kOthersMayWrite)},
      {"another user may delete a child",
       kUser,
       TVolumeKind::kAccessLists,
       {Object(kUser, With(Protected(), Allow(kOtherUser, 0x40))), Object(kUser), Object(kUser)},
       untrusted(kOthersMayWrite)},
      {"no access list at all", kUser, TVolumeKind::kAccessLists, Levels(Object(kUser, std::nullopt)),
       untrusted(kOthersMayWrite)},
      {"others may only set attributes", kUser, TVolumeKind::kAccessLists,
       Levels(Object(kUser, With(Protected(), Allow(kUsers, kWriteAttributes)))), trusted},
      {"a denying entry for others", kUser, TVolumeKind::kAccessLists,
       Levels(Object(kUser, With(Protected(), {false, false, kFullAccess, kOtherUser}))), trusted},
      {"others' rights only for what is made inside",
       kUser,
       TVolumeKind::kAccessLists,
       {Object(kUser, With(Protected(), {true, true, kFullAccess, kUsers})), Object(kUser), Object(kUser)},
       trusted},
      {"a volume without access lists", kUser, TVolumeKind::kNoAccessLists, Levels(), untrusted(kNoAccessLists)},
      {"a remote drive", kUser, TVolumeKind::kRemote, Levels(), untrusted(kRemoteVolume)},
      {"a remote drive of another user", kUser, TVolumeKind::kRemote, Levels(Object(kOtherUser)),
       untrusted(kRemoteVolume)},
      {"an owner that could not be read", kUser, TVolumeKind::kAccessLists, Levels(std::nullopt),
       untrusted(kUnreadable)},
      {"no user SID", "", TVolumeKind::kAccessLists, Levels(), untrusted(kUnreadable)},
      {"nothing asked", kUser, TVolumeKind::kAccessLists, {}, untrusted(kUnreadable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(JudgeProgramTrust(c.userSid, c.volume, c.objects), c.trust);
  }
}

TEST(TrustRuleWord, EachRuleHasAWordOfItsOwn) {
  using enum TTrustRule;
  const std::pair<TTrustRule, std::string> words[] = {
      {kUnreadable, "unreadable"},  {kRemoteVolume, "remote-volume"},      {kNoAccessLists, "no-access-lists"},
      {kOtherOwner, "other-owner"}, {kOthersMayWrite, "others-may-write"}, {kOwnedAndClosed, "owned"},
  };
  // The exact text is compared, so a changed word fails here even when it is still unlike the
  // others.
  for (const auto& [rule, word] : words) EXPECT_EQ(TrustRuleWord(rule), word);
}

}  // namespace
}  // namespace corva
