#include "platform/config/settings.h"

#include <algorithm>

#include "platform/ansi_text.h"

namespace corva {

std::string TSettings::GetConfigValue(const std::string& key) const {
  const std::string name = AnsiToUtf8(key);
  if (const auto layered = overrides_.find(name); layered != overrides_.end()) return Utf8ToAnsi(layered->second);
  const bool policyOnly =
      std::find(setting::kPolicyOnly.begin(), setting::kPolicyOnly.end(), name) != setting::kPolicyOnly.end();
  if (!ConfigRoot || policyOnly) return {};
  const auto text = LookupConfigText(*ConfigRoot, name);
  if (!text) return {};
  return Utf8ToAnsi(*text);
}

}  // namespace corva
