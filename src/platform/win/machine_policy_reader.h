#pragma once

// Machine policy as the registry holds it (platform/config/machine_policy.h): the key
// under HKEY_LOCAL_MACHINE read from the 64-bit view, so that the 32-bit launcher on
// 64-bit Windows sees what a 64-bit Group Policy client wrote. No key, or one this user
// cannot read: no policy.

#include "platform/config/machine_policy.h"

namespace corva::win {

TMachinePolicy ReadMachinePolicy();

}  // namespace corva::win
