#include "platform/install_scope.h"

namespace corva {

std::optional<InstallScope> ParseInstallScope(std::string_view value) {
  if (value.empty() || value == kInstallScopeDrive) return InstallScope::kDrive;
  if (value == kInstallScopeUser) return InstallScope::kUser;
  return std::nullopt;
}

}  // namespace corva
