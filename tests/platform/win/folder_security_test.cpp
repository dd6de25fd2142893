#include "platform/win/folder_security.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/install_folder_access.h"
#include "platform/win/ansi.h"
#include "platform/win/handles.h"

namespace corva::test {
namespace {

constexpr char kOtherUserSid[] = "S-1-5-21-1111111111-2222222222-3333333333-4444";

class FolderSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathA(sizeof temp, temp), 0u);
    base_ = std::string(temp) + "corva_security_" + std::to_string(::GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(::CreateDirectoryA(base_.c_str(), nullptr));
  }
  void TearDown() override {
    for (const std::string& made : made_) ::RemoveDirectoryA(made.c_str());
    ::RemoveDirectoryA(base_.c_str());
  }
  std::string Folder(const std::string& name) {
    made_.push_back(base_ + name);
    return made_.back();
  }
  static bool IsDirectory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  std::string base_;
  std::vector<std::string> made_;
};

// The folder's access list as SDDL when it is protected (Windows keeps what it was given);
// "" when it is not, as under Wine, which derives every list from the file's mode.
std::string ProtectedDaclSddl(const std::string& path) {
  win::UniqueLocalMemory<PSECURITY_DESCRIPTOR> descriptor;
  if (::GetNamedSecurityInfoW(win::AnsiToWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, descriptor.put()) != ERROR_SUCCESS)
    return {};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor.get(), &control, &revision) || (control & SE_DACL_PROTECTED) == 0)
    return {};
  win::UniqueLocalMemory<LPWSTR> text;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, text.put(), nullptr))
    return {};
  return win::WideToAnsi(text.get());
}

TEST(CurrentUserSid, IsTheTextOfAnAccountSid) {
  const std::string sid = win::CurrentUserSid();
  EXPECT_EQ(sid.rfind("S-1-5-", 0), 0u) << sid;
}

TEST_F(FolderSecurityTest, CreatesOnlyWithAValidDescriptorAndNeverOverAnExistingFolder) {
  const std::string sddl = InstallFolderSddl(win::CurrentUserSid());
  struct Row {
    const char* name;
    bool existsBefore;
    std::string sddl;
    bool created;
  };
  const std::vector<Row> rows = {
      {"new_folder", false, sddl, true},
      {"existing_folder", true, sddl, false},
      {"descriptor_that_is_no_sddl", false, "D:P(A;;not-a-right;;;AU)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = Folder(row.name);
    if (row.existsBefore) {
      ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    }
    EXPECT_EQ(win::CreateFolderWithSecurity(folder, row.sddl), row.created);
    EXPECT_EQ(IsDirectory(folder), row.created || row.existsBefore);
  }
  // Where the system keeps the list it was given, it is exactly the one asked for.
  const std::string kept = ProtectedDaclSddl(base_ + "new_folder");
  if (!kept.empty()) {
    EXPECT_EQ(kept, sddl.substr(sddl.find("D:")));
  }
}

TEST_F(FolderSecurityTest, ProtectsOnlyAFolderOfTheGivenOwnerWhoseListIsNotProtectedYet) {
  const std::string userSid = win::CurrentUserSid();
  const std::string sddl = InstallFolderSddl(userSid);
  struct Row {
    const char* name;
    std::string ownerSid;
    bool exists;
    bool applied;
  };
  const std::vector<Row> rows = {
      {"own_folder", userSid, true, true},
      {"folder_of_another_user", kOtherUserSid, true, false},
      {"missing_folder", userSid, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = Folder(row.name);
    if (row.exists) {
      ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    }
    EXPECT_EQ(win::ProtectOwnedFolder(folder, row.ownerSid, sddl), row.applied);
  }
  // Once protected, the list is left alone; a system that keeps no list never gets there.
  if (!ProtectedDaclSddl(base_ + "own_folder").empty()) {
    EXPECT_FALSE(win::ProtectOwnedFolder(base_ + "own_folder", userSid, sddl));
  }
}

}  // namespace
}  // namespace corva::test
