#pragma once

// A registry key, opened or created, closed by its owner; string values in the ANSI code
// page. Reads answer nullopt for a value that is missing, not a string or too large.

#include <windows.h>

#include <optional>
#include <string>

#include "platform/win/handles.h"

namespace corva::win {

class TRegistryKey {
 public:
  // An invalid key when it cannot be opened (or created) with `access`.
  static TRegistryKey Open(HKEY root, const char* path, REGSAM access);
  static TRegistryKey Create(HKEY root, const char* path, REGSAM access);

  bool valid() const { return key_.valid(); }
  std::optional<std::string> ReadString(const std::string& name) const;
  bool WriteString(const std::string& name, const std::string& value) const;

 private:
  UniqueRegKey key_;
};

}  // namespace corva::win
