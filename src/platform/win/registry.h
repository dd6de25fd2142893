#pragma once

// A registry key, opened or created, closed by its owner; string values in the ANSI code
// page. Reads answer nullopt for a value that is missing, not a string or too large.
// ReadValue answers a value as stored, whatever its type.

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/win/handles.h"

namespace corva::win {

struct TRegistryValue {
  DWORD type = REG_NONE;
  // The stored bytes (a string's in UTF-16LE), or nullopt when there are more than the
  // reader's limit.
  std::optional<std::string> data;
};

class TRegistryKey {
 public:
  // An invalid key when it cannot be opened (or created) with `access`.
  static TRegistryKey Open(HKEY root, const char* path, REGSAM access);
  static TRegistryKey Create(HKEY root, const char* path, REGSAM access);

  bool valid() const { return key_.valid(); }
  std::optional<std::string> ReadString(const std::string& name) const;
  // nullopt when the value is missing or cannot be read; `name` is ASCII.
  std::optional<TRegistryValue> ReadValue(const std::string& name, std::size_t maxSize) const;
  bool WriteString(const std::string& name, const std::string& value) const;

 private:
  UniqueRegKey key_;
};

}  // namespace corva::win
