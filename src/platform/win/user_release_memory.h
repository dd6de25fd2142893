#pragma once

// The release memory (platform/release_memory.h) of the user who runs the launcher:
// values under HKCU\Software\CorvaSoft\Trevalion. The machine id is the machine's
// MachineGuid (HKLM\SOFTWARE\Microsoft\Cryptography, read from the 64-bit view, so a
// 32-bit launcher on 64-bit Windows reads the same one), or, where there is none, a
// random id kept in the per-user key.

#include "platform/release_memory.h"
#include "platform/win/registry.h"

namespace corva::win {

class TUserReleaseMemory : public TReleaseMemory {
 public:
  TUserReleaseMemory();
  std::optional<std::string> Read(std::string_view name) override;
  void Write(std::string_view name, const std::string& value) override;
  std::string MachineId() override;

 private:
  TRegistryKey key_;
};

}  // namespace corva::win
