#pragma once

// What the packer accepts as a launcher's settings. Every launcher of a site carries the
// same block, so a mistake there breaks every desktop: each rule stops the packing with
// one line that names the setting and says what to give instead.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer.h"
#include "platform/config/settings.h"

namespace corva::packer {

// Values that look like a mistake but that the admin says they mean, one flag each
// (pack --unusual-error-url, --unusual-server-url).
struct UnusualValues {
  bool errorUrl = false;
  bool serverUrl = false;
};

// Throws PackError for the first setting that breaks a rule: the settings are not an
// object of strings, a name is unknown, or a value is one the launcher would misuse.
// Values are UTF-8; an empty value stands for an absent setting, except for
// PackageSha256, which must always be a digest. Returns a line for each value let
// through by `unusual`, saying what the launcher will make of it.
std::vector<std::string> CheckSettings(const Settings& settings, const UnusualValues& unusual = {});

// The known name nearest `name`, letter case aside, when it is near enough to be a slip
// of the keyboard.
std::optional<std::string_view> NearestKnownSetting(std::string_view name);

}  // namespace corva::packer
