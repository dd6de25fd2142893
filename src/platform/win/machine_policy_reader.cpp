#include "platform/win/machine_policy_reader.h"

#include <windows.h>

#include "platform/win/registry.h"

namespace corva::win {

TMachinePolicy ReadMachinePolicy() {
  TMachinePolicy policy;
  const TRegistryKey key = TRegistryKey::Open(HKEY_LOCAL_MACHINE, kMachinePolicyKey, KEY_QUERY_VALUE | KEY_WOW64_64KEY);
  if (!key.valid()) return policy;
  for (const TPolicyInfo& each : kPolicies) {
    const auto value = key.ReadValue(std::string(each.name), kMaxPolicyDataSize);
    if (!value) continue;
    AddPolicyValue(policy, each, value->type,
                   value->data ? std::optional<std::string_view>(*value->data) : std::nullopt);
  }
  return policy;
}

}  // namespace corva::win
