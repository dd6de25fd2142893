#include "window/install_location.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/ansi.h"

namespace corva {
namespace {

namespace fs = std::filesystem;

// U+4E57: in code page 936 its second byte is a backslash.
constexpr char kTrailBackslashName[] = "\x81\x5C";

class EnsureDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathA(sizeof temp, temp), 0u);
    base_ = std::string(temp) + "corva_ensure_" + std::to_string(::GetCurrentProcessId()) + "\\";
    fs::remove_all(Native(base_));
    ASSERT_TRUE(::CreateDirectoryA(base_.c_str(), nullptr));
  }
  void TearDown() override { fs::remove_all(Native(base_)); }

  static fs::path Native(const std::string& ansi) { return fs::path(win::AnsiToWide(ansi)); }
  static bool IsDirectory(const std::string& ansi) {
    std::error_code missing;  // a missing drive is no error here
    return fs::is_directory(Native(ansi), missing);
  }
  static bool IsFile(const std::string& ansi) { return fs::is_regular_file(Native(ansi)); }
  void MakeFile(const std::string& relative) { std::ofstream(Native(base_ + relative)) << "in the way"; }

  std::string base_;
};

// The root of a drive letter that names no drive, or "" when every letter is taken.
std::string MissingDriveRoot() {
  const DWORD drives = ::GetLogicalDrives();
  for (char letter = 'Z'; letter >= 'A'; --letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) return std::string(1, letter) + ":\\";
  }
  return {};
}

struct EnsureCase {
  const char* name;
  std::vector<std::string> folders;  // made before, relative to the test folder
  std::vector<std::string> files;    // made before, relative to the test folder
  std::string dir;
  bool expected;
  bool existsAfter;
};

TEST_F(EnsureDirectoryTest, CreatesMissingFoldersFailsOnFileInTheWayAndTakesRootsAsPresent) {
  const std::string missingRoot = MissingDriveRoot();
  ASSERT_FALSE(missingRoot.empty());
  const std::vector<EnsureCase> cases = {
      {"existing_folder", {"existing"}, {}, base_ + "existing\\", true, true},
      {"one_missing_level", {}, {}, base_ + "one\\", true, true},
      {"nested_missing_levels", {}, {}, base_ + "nested\\CorvaSoft\\Trevalion\\", true, true},
      {"no_trailing_backslash", {}, {}, base_ + "plain\\a\\b", true, true},
      {"parent_exists_already", {"CorvaSoft"}, {}, base_ + "CorvaSoft\\Trevalion\\", true, true},
      {"file_in_place_of_folder", {}, {"leaf"}, base_ + "leaf\\", false, false},
      {"file_in_place_of_parent", {}, {"parent"}, base_ + "parent\\child\\", false, false},
      {"trail_byte_backslash_in_name", {}, {}, base_ + "dbcs\\" + kTrailBackslashName + "\\inner\\", true, true},
      // Neither found nor creatable: only the rule that a drive root counts as present says true.
      {"root_of_a_missing_drive", {}, {}, missingRoot, true, false},
  };
  for (const EnsureCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : c.folders) ASSERT_TRUE(::CreateDirectoryA((base_ + folder).c_str(), nullptr));
    for (const std::string& file : c.files) MakeFile(file);

    EXPECT_EQ(EnsureDirectory(c.dir), c.expected);
    EXPECT_EQ(IsDirectory(c.dir), c.existsAfter);
    for (const std::string& file : c.files) EXPECT_TRUE(IsFile(base_ + file));
  }
  // The name's second byte was not taken for a separator: no folder of its first byte alone.
  EXPECT_TRUE(IsDirectory(base_ + "dbcs\\" + kTrailBackslashName));
  EXPECT_EQ(std::distance(fs::directory_iterator(Native(base_ + "dbcs")), fs::directory_iterator()), 1);
}

struct ProtectedCase {
  const char* name;
  std::vector<std::string> folders;  // made before, relative to the row's root
  std::vector<std::string> files;    // made before, relative to the row's root
  bool expected;
  bool existsAfter;
};

TEST_F(EnsureDirectoryTest, EnsureProtectedFolderMakesEachMissingLevelAndFailsOnAFileInTheWay) {
  const std::vector<ProtectedCase> cases = {
      {"both_levels_missing", {}, {}, true, true},
      {"first_level_exists", {"CorvaSoft"}, {}, true, true},
      {"both_levels_exist", {"CorvaSoft", "CorvaSoft\\Trevalion"}, {}, true, true},
      {"file_in_place_of_the_folder", {"CorvaSoft"}, {"CorvaSoft\\Trevalion"}, false, false},
      {"file_in_place_of_the_first_level", {}, {"CorvaSoft"}, false, false},
  };
  for (const ProtectedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = base_ + c.name + "\\";
    ASSERT_TRUE(::CreateDirectoryA(root.c_str(), nullptr));
    for (const std::string& folder : c.folders) ASSERT_TRUE(::CreateDirectoryA((root + folder).c_str(), nullptr));
    for (const std::string& file : c.files) MakeFile(c.name + std::string("\\") + file);

    EXPECT_EQ(EnsureProtectedFolder(root, kInstallSubdir), c.expected);
    EXPECT_EQ(IsDirectory(root + kInstallSubdir), c.existsAfter);
    for (const std::string& file : c.files) EXPECT_TRUE(IsFile(root + file));
  }
}

// The drive scope's folder is left to the end-to-end tests: it lies at a drive's root.
TEST(PrepareInstallFolder, UserScopeMakesTheFolderInTheLocalApplicationDataFolder) {
  char localAppData[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData)));
  const std::string company = std::string(localAppData) + "\\CorvaSoft\\";
  const bool companyExisted = ::GetFileAttributesA(company.c_str()) != INVALID_FILE_ATTRIBUTES;

  const std::string userFolder = PrepareInstallFolder(InstallScope::kUser);
  EXPECT_EQ(userFolder, company + "Trevalion\\");
  EXPECT_NE(::GetFileAttributesA(userFolder.c_str()), INVALID_FILE_ATTRIBUTES);
  ::RemoveDirectoryA(userFolder.c_str());
  if (!companyExisted) ::RemoveDirectoryA(company.c_str());
}

}  // namespace
}  // namespace corva
