#include "platform/win/registry.h"

namespace corva::win {
namespace {

// Far above any value this launcher keeps: a larger one is not read.
constexpr DWORD kMaxValueSize = 8192;

}  // namespace

TRegistryKey TRegistryKey::Open(HKEY root, const char* path, REGSAM access) {
  TRegistryKey key;
  if (::RegOpenKeyExA(root, path, 0, access, key.key_.put()) != ERROR_SUCCESS) key.key_.reset();
  return key;
}

TRegistryKey TRegistryKey::Create(HKEY root, const char* path, REGSAM access) {
  TRegistryKey key;
  if (::RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.key_.put(), nullptr) !=
      ERROR_SUCCESS)
    key.key_.reset();
  return key;
}

std::optional<std::string> TRegistryKey::ReadString(const std::string& name) const {
  if (!valid()) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExA(key_.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ ||
      size > kMaxValueSize)
    return std::nullopt;
  std::string value(size, '\0');
  if (::RegQueryValueExA(key_.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ || size > value.size())
    return std::nullopt;
  value.resize(size);
  // The stored terminator, when there is one, is no part of the value.
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return value;
}

std::optional<TRegistryValue> TRegistryKey::ReadValue(const std::string& name, std::size_t maxSize) const {
  if (!valid()) return std::nullopt;
  const std::wstring wideName(name.begin(), name.end());
  TRegistryValue value;
  DWORD size = 0;
  if (::RegQueryValueExW(key_.get(), wideName.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (size > maxSize) return value;
  std::string data(size, '\0');
  // The W call hands a string over as stored, whatever the ANSI code page.
  if (::RegQueryValueExW(key_.get(), wideName.c_str(), nullptr, &value.type, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS ||
      size > data.size())
    return std::nullopt;
  data.resize(size);
  value.data = std::move(data);
  return value;
}

bool TRegistryKey::WriteString(const std::string& name, const std::string& value) const {
  return valid() && ::RegSetValueExA(key_.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace corva::win
