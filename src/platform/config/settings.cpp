#include "platform/config/settings.h"

#include <algorithm>

#include "platform/ansi_text.h"

namespace corva {

const std::string* FindOverride(const TSettingOverrides& overrides, std::string_view name) {
  for (const auto& [each, value] : overrides)
    if (each == name) return &value;
  return nullptr;
}

std::string TSettings::GetConfigValue(const std::string& key) const {
  const std::string name = AnsiToUtf8(key);
  if (const std::string* layered = FindOverride(overrides_, name)) return Utf8ToAnsi(*layered);
  const bool policyOnly =
      std::find(setting::kPolicyOnly.begin(), setting::kPolicyOnly.end(), name) != setting::kPolicyOnly.end();
  if (!ConfigRoot || policyOnly) return {};
  const auto text = LookupConfigText(*ConfigRoot, name);
  if (!text) return {};
  return Utf8ToAnsi(*text);
}

}  // namespace corva
