#pragma once

// Machine policy: what a site's admins set for the launcher under
// HKLM\SOFTWARE\Policies\CorvaSoft\Trevalion (Group Policy, Intune, or reg add), read
// once at start-up into the settings' override layer (settings.h). A value is used whole
// or ignored with its reason, never half-used: a text holds to the packer's own rule for
// that setting (setting_checks.h). Policy never reaches the keys and digests of the block,
// so a policy UpdateUrl of a launcher packed with PackagePublicKey names a release file
// signed with that key. The registry is read in platform/win/machine_policy_reader.h;
// here are the values it found, as their type and bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ansi_text.h"
#include "platform/config/settings.h"

namespace corva {

// Under HKEY_LOCAL_MACHINE, read from the 64-bit view.
inline constexpr char kMachinePolicyKey[] = "SOFTWARE\\Policies\\CorvaSoft\\Trevalion";

// The registry's type numbers, as RegQueryValueEx answers them.
inline constexpr std::uint32_t kRegistryString = 1;  // REG_SZ
inline constexpr std::uint32_t kRegistryDword = 4;   // REG_DWORD

struct TPolicyInfo {
  std::string_view name;  // the registry value's name and the setting it sets
  std::uint32_t type;
  std::uint32_t maxNumber = 0;  // a REG_DWORD's highest value
};

// Every value the launcher reads under the key, in the order the log names them.
inline constexpr std::array<TPolicyInfo, 6> kPolicies = {{
    {setting::kUpdateUrl, kRegistryString},
    {setting::kServerUrl, kRegistryString},
    {setting::kErrorUrl, kRegistryString},
    {setting::kShortcutsName, kRegistryString},
    {setting::kUpdatesEnabled, kRegistryDword, 1},
    {setting::kRolloutBucket, kRegistryDword, 99},
}};

// Far above any usable text (kMaxUrlLength characters); a larger value is not read.
inline constexpr std::size_t kMaxPolicyDataSize = 16 * 1024;

enum class TPolicyIgnored {
  kWrongType,      // not the type kPolicies names (a number written as text, ...)
  kTooLarge,       // more than kMaxPolicyDataSize bytes
  kMalformed,      // text that is not UTF-16 or holds a NUL; a number not of four bytes
  kEmpty,          // text with no character: it would unset the packed value
  kNotInCodePage,  // a character the ANSI code page lacks
  kOutOfRange,     // a number above its maxNumber
  kTooLong,        // the setting's rules (setting_checks.h), each its own reason
  kSpace,
  kControlCharacter,
  kNotHttpUrl,
  kHttpsServer,
  kForbiddenCharacter,
};

struct TIgnoredPolicy {
  std::string_view name;
  TPolicyIgnored reason;
  bool operator==(const TIgnoredPolicy&) const = default;
};

struct TMachinePolicy {
  TSettingOverrides overrides;  // the values that apply, by kPolicies' names
  std::vector<TIgnoredPolicy> ignored;
};

// Whether a UTF-8 text survives the way to the ANSI code page and back unchanged.
using TFitsCodePage = bool (*)(std::string_view utf8);
inline bool FitsAnsiCodePage(std::string_view utf8) { return AnsiToUtf8(Utf8ToAnsi(utf8)) == utf8; }

// Adds the value of `policy` (once per policy) that the key holds, its registry type and
// bytes (nullopt: larger than kMaxPolicyDataSize, not read), to `into`: as an override, or
// as ignored with its reason. Text is UTF-16LE, a stored terminator no part of it; a number
// is a little-endian REG_DWORD, kept as its decimal digits.
void AddPolicyValue(TMachinePolicy& into, const TPolicyInfo& policy, std::uint32_t type,
                    std::optional<std::string_view> data, TFitsCodePage fits = FitsAnsiCodePage);

// The names of the policies that apply, in kPolicies' order, comma-separated; "none".
std::string AppliedPolicyNames(const TMachinePolicy& policy);

// The reason's word in the log; a word once shipped never changes.
std::string_view IgnoredPolicyWord(TPolicyIgnored reason);

// The readers of the policy's own settings.
// Whether policy holds updates back (UpdatesEnabled 0): an installed client starts as it is.
bool UpdatesHeldBack(const TSettings& settings);
// The bucket policy gives this machine in staged rollouts, or nullopt.
std::optional<unsigned> AssignedRolloutBucket(const TSettings& settings);

}  // namespace corva
