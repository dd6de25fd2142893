#pragma once

// Where the client is installed, as the InstallScope setting says: on a drive for every
// user of the machine (the default), or in each user's own profile on machines that many
// people share.

#include <optional>
#include <string_view>

namespace corva {

enum class InstallScope {
  kDrive,  // <drive>\CorvaSoft\Trevalion\, the drive chosen by ChooseDrive
  kUser,   // the user's local application data folder + CorvaSoft\Trevalion\ (no drive choice)
};

inline constexpr std::string_view kInstallScopeDrive = "drive";
inline constexpr std::string_view kInstallScopeUser = "user";

// The scope `value` names: "drive" or "" (not configured) is kDrive, "user" kUser; none
// for any other text (letter case counts, as for the setting names).
std::optional<InstallScope> ParseInstallScope(std::string_view value);

}  // namespace corva
