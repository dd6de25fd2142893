#include "window/install_location.h"

#include <windows.h>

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
  static bool IsDirectory(const std::string& ansi) { return fs::is_directory(Native(ansi)); }
  static bool IsFile(const std::string& ansi) { return fs::is_regular_file(Native(ansi)); }
  void MakeFile(const std::string& relative) { std::ofstream(Native(base_ + relative)) << "in the way"; }

  std::string base_;
};

struct EnsureCase {
  const char* name;
  std::vector<std::string> folders;  // made before, relative to the test folder
  std::vector<std::string> files;    // made before, relative to the test folder
  std::string dir;                   // relative to the test folder
  bool expected;
};

TEST_F(EnsureDirectoryTest, CreatesMissingFoldersAndFailsOnFileInTheWay) {
  const std::vector<EnsureCase> cases = {
      {"existing_folder", {"existing"}, {}, "existing\\", true},
      {"one_missing_level", {}, {}, "one\\", true},
      {"nested_missing_levels", {}, {}, "nested\\CorvaSoft\\Trevalion\\", true},
      {"no_trailing_backslash", {}, {}, "plain\\a\\b", true},
      {"parent_exists_already", {"CorvaSoft"}, {}, "CorvaSoft\\Trevalion\\", true},
      {"file_in_place_of_folder", {}, {"leaf"}, "leaf\\", false},
      {"file_in_place_of_parent", {}, {"parent"}, "parent\\child\\", false},
      {"trail_byte_backslash_in_name", {}, {}, std::string("dbcs\\") + kTrailBackslashName + "\\inner\\", true},
  };
  for (const EnsureCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : c.folders) ASSERT_TRUE(::CreateDirectoryA((base_ + folder).c_str(), nullptr));
    for (const std::string& file : c.files) MakeFile(file);

    EXPECT_EQ(EnsureDirectory(base_ + c.dir), c.expected);
    EXPECT_EQ(IsDirectory(base_ + c.dir), c.expected);
    for (const std::string& file : c.files) EXPECT_TRUE(IsFile(base_ + file));
  }
  // The name's second byte was not taken for a separator: no folder of its first byte alone.
  EXPECT_TRUE(IsDirectory(base_ + "dbcs\\" + kTrailBackslashName));
  EXPECT_EQ(std::distance(fs::directory_iterator(Native(base_ + "dbcs")), fs::directory_iterator()), 1);
}

TEST_F(EnsureDirectoryTest, DriveRootCountsAsPresent) {
  char system[MAX_PATH + 1] = {};
  ASSERT_GE(::GetSystemDirectoryA(system, sizeof system), 3u);
  EXPECT_TRUE(EnsureDirectory(std::string(system, 3)));
}

}  // namespace
}  // namespace corva
