#include "platform/install_folder_access.h"

#include <gtest/gtest.h>

#include <vector>

namespace corva::test {
namespace {

struct SddlCase {
  const char* name;
  const char* userSid;
  const char* expected;
};

TEST(InstallFolderSddl, OwnerIsTheUserAndOnlyTheUserAdministratorsAndSystemMayChange) {
  const std::vector<SddlCase> cases = {
      {"domain_user", "S-1-5-21-1004336348-1177238915-682003330-1001",
       "O:S-1-5-21-1004336348-1177238915-682003330-1001"
       "D:P(A;OICI;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)"
       "(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;AU)"},
      {"wine_user", "S-1-5-21-0-0-0-1000",
       "O:S-1-5-21-0-0-0-1000D:P(A;OICI;FA;;;S-1-5-21-0-0-0-1000)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"
       "(A;OICI;0x1200a9;;;AU)"},
      {"local_system", "S-1-5-18",
       "O:S-1-5-18D:P(A;OICI;FA;;;S-1-5-18)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;AU)"},
  };
  for (const SddlCase& c : cases) {
    EXPECT_EQ(InstallFolderSddl(c.userSid), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corva::test
