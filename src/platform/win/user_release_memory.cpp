#include "platform/win/user_release_memory.h"

#include <bcrypt.h>

#include <array>
#include <cstdint>

#include "platform/hex.h"

namespace corva::win {
namespace {

constexpr char kUserKey[] = "Software\\CorvaSoft\\Trevalion";
constexpr char kCryptographyKey[] = "SOFTWARE\\Microsoft\\Cryptography";
constexpr char kMachineGuid[] = "MachineGuid";
constexpr std::size_t kRandomIdSize = 16;

std::optional<std::string> RandomId() {
  std::array<std::uint8_t, kRandomIdSize> bytes{};
  if (::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
    return std::nullopt;
  return HexEncode(bytes);
}

}  // namespace

TUserReleaseMemory::TUserReleaseMemory()
    : key_(TRegistryKey::Create(HKEY_CURRENT_USER, kUserKey, KEY_READ | KEY_WRITE)) {}

std::optional<std::string> TUserReleaseMemory::Read(std::string_view name) {
  return key_.ReadString(std::string(name));
}

void TUserReleaseMemory::Write(std::string_view name, const std::string& value) {
  key_.WriteString(std::string(name), value);
}

std::string TUserReleaseMemory::MachineId() {
  const TRegistryKey machine = TRegistryKey::Open(HKEY_LOCAL_MACHINE, kCryptographyKey, KEY_READ | KEY_WOW64_64KEY);
  if (const auto guid = machine.ReadString(kMachineGuid); guid && !guid->empty()) return *guid;
  if (const auto kept = Read(memory_value::kMachineId); kept && IsLowerHexDigits(*kept, 2 * kRandomIdSize))
    return *kept;
  const auto random = RandomId();
  if (!random) return {};  // no id: the bucket of the empty id, the same at every start
  Write(memory_value::kMachineId, *random);
  return *random;
}

}  // namespace corva::win
