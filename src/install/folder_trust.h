#pragma once

// Whether the installed program may be taken on an earlier run's word. A folder that
// another account, or anyone but this user, Administrators and SYSTEM, can change lets
// its owner rewrite the program in place and put its time back, so that its size, write
// time and id still match the memo; and race any hash that ends before the client starts.
// There the program is hashed in every run through a handle that lets nobody write,
// delete or rename it, held until the client's process has started. Plain rules over what
// the system reports (platform/win/folder_security.h gathers it).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corva {

enum class TVolumeKind {
  kAccessLists,    // a local volume that keeps access lists (NTFS, ReFS)
  kNoAccessLists,  // FAT32, exFAT and the like: anyone may change anything
  kRemote,         // a share: its server and the network decide
};

// One entry of an access list, as the system holds it.
struct TAccessEntry {
  bool allows = true;        // denying entries only take rights away: they are passed over
  bool inheritOnly = false;  // meant for what is made inside, not for the object itself
  std::uint32_t mask = 0;    // the rights, generic ones included
  std::string sid;           // "S-1-5-..."

  bool operator==(const TAccessEntry&) const = default;
};

// The owner and access list of a folder level or of the program.
struct TObjectSecurity {
  std::string owner;  // SID text
  // nullopt: the object has no list at all, which lets everyone do anything.
  std::optional<std::vector<TAccessEntry>> accessList;
};

// Which rule decided, in the order they are tried.
enum class TTrustRule {
  kUnreadable,  // no user SID, or an owner or list the system did not give
  kRemoteVolume,
  kNoAccessLists,
  kOtherOwner,      // owned by neither this user, Administrators nor SYSTEM
  kOthersMayWrite,  // someone else may change, add, delete or rename, or change the list
  kOwnedAndClosed,  // the one rule that trusts
};

struct TProgramTrust {
  TTrustRule rule = TTrustRule::kUnreadable;
  bool memoAllowed = false;  // a digest remembered by an earlier run may stand for the program's
  bool holdOpen = true;      // the program is hashed held, and stays held until it has started

  bool operator==(const TProgramTrust&) const = default;
};

// The rights that change an object or what a folder holds: write or append data (add a
// file or a subfolder), delete a child, delete, change the list or the owner, and the
// generic write and all.
inline constexpr std::uint32_t kChangingRights =
    0x00000002 | 0x00000004 | 0x00000040 | 0x00010000 | 0x00040000 | 0x00080000 | 0x10000000 | 0x40000000;

// `objects`: each folder level the launcher makes, then the program when there is one;
// nullopt for an object whose owner or list could not be read. `userSid` is this user's.
TProgramTrust JudgeProgramTrust(std::string_view userSid, TVolumeKind volume,
                                const std::vector<std::optional<TObjectSecurity>>& objects);

// The rule's word in the log.
const char* TrustRuleWord(TTrustRule rule);

}  // namespace corva
