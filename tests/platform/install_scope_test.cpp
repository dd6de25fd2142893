#include "platform/install_scope.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corva::test {
namespace {

struct ScopeCase {
  const char* name;
  const char* value;
  std::optional<InstallScope> expected;
};

TEST(ParseInstallScope, DriveByDefaultUserWhenNamedNothingForAnyOtherText) {
  const std::vector<ScopeCase> cases = {
      {"left_out", "", InstallScope::kDrive},      {"drive", "drive", InstallScope::kDrive},
      {"user", "user", InstallScope::kUser},       {"capitalised_user", "User", std::nullopt},
      {"upper_case_drive", "DRIVE", std::nullopt}, {"trailing_space", "user ", std::nullopt},
      {"machine", "machine", std::nullopt},        {"drive_letter", "D:", std::nullopt},
  };
  for (const ScopeCase& c : cases) {
    EXPECT_EQ(ParseInstallScope(c.value), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corva::test
