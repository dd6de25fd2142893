#pragma once

// What the packer accepts as a launcher's settings. Every launcher of a site carries the
// same block, so a mistake there breaks every desktop: each rule stops the packing with
// one line that names the setting and says what to give instead.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "packer.h"
#include "platform/config/settings.h"

namespace corva::packer {

// The settings a launcher reads; "UrlProtocol" is read by none, but launchers have always
// carried it. Names are case-sensitive, as the launcher matches them.
inline constexpr std::array<std::string_view, 9> kKnownSettings = {
    setting::kUpdateUrl,     setting::kServerUrl,        setting::kErrorUrl,
    setting::kShortcutsName, setting::kPackageSha256,    setting::kUrlProtocol,
    setting::kProgramSha256, setting::kPackagePublicKey, setting::kInstallScope};

// Longer URLs are refused by browsers and servers alike.
inline constexpr std::size_t kMaxUrlLength = 2048;
// Characters; the desktop folder's path and ".lnk" must still fit in a Windows path.
inline constexpr std::size_t kMaxShortcutNameLength = 200;

// Throws PackError for the first setting that breaks a rule: the settings are not an
// object of strings, a name is unknown, or a value is one the launcher would misuse.
// Values are UTF-8; an empty value stands for an absent setting, except for
// PackageSha256, which must always be a digest.
void CheckSettings(const Settings& settings);

// The known name nearest `name`, letter case aside, when it is near enough to be a slip
// of the keyboard.
std::optional<std::string_view> NearestKnownSetting(std::string_view name);

}  // namespace corva::packer
