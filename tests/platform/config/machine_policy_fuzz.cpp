// Arbitrary registry values as machine policy: the first byte picks the policy and the
// type, the rest is the value's data. Nothing may crash or read out of bounds, a value is
// used or ignored, never both, and what is used holds to the setting's rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/config/machine_policy.h"
#include "platform/config/setting_checks.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const corva::TPolicyInfo& policy = corva::kPolicies[data[0] % corva::kPolicies.size()];
  const std::uint32_t type = data[0] & 0x80 ? corva::kRegistryDword : corva::kRegistryString;
  const std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);
  corva::TMachinePolicy read;
  corva::AddPolicyValue(read, policy, type, value, [](std::string_view) { return true; });
  if (read.overrides.size() + read.ignored.size() != 1) std::abort();
  for (const auto& [name, text] : read.overrides) {
    if (!corva::IsValidUtf8(text) || text.empty()) std::abort();
    if (corva::CheckSettingText(name, text).fault != corva::TValueFault::kNone) std::abort();
  }
  return 0;
}
