#include "platform/win/shell_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win/handles.h"

namespace corva::win {
namespace {

constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr char kDesktop[] = "Desktop";

struct RegistryValue {
  DWORD type;
  std::string data;  // raw bytes, terminator included when stored with one
};

UniqueRegKey OpenShellFolders() {
  UniqueRegKey key;
  EXPECT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              key.put(), nullptr),
            ERROR_SUCCESS);
  return key;
}

std::optional<RegistryValue> ReadValue(HKEY key, const char* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::string data(size, '\0');
  if (::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.resize(size);
  return RegistryValue{type, data};
}

void WriteValue(HKEY key, const char* name, const RegistryValue& value) {
  ASSERT_EQ(::RegSetValueExA(key, name, 0, value.type, reinterpret_cast<const BYTE*>(value.data.data()),
                             static_cast<DWORD>(value.data.size())),
            ERROR_SUCCESS);
}

// Each test changes the user's real Desktop entry; the fixture puts the original back.
class ShellFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = OpenShellFolders();
    saved_ = ReadValue(key_.get(), kDesktop);
  }
  void TearDown() override {
    if (saved_)
      WriteValue(key_.get(), kDesktop, *saved_);
    else
      ::RegDeleteValueA(key_.get(), kDesktop);
  }

  UniqueRegKey key_;
  std::optional<RegistryValue> saved_;
};

struct ShellFolderCase {
  const char* name;
  RegistryValue stored;
  std::string expected;
};

const ShellFolderCase kShellFolderCases[] = {
    {"SzWithoutFinalBackslashGainsOne",
     {REG_SZ, std::string("C:\\users\\me\\Desktop\0", 21)},
     "C:\\users\\me\\Desktop\\"},
    {"SzWithFinalBackslashUnchanged", {REG_SZ, std::string("D:\\Desk\\\0", 9)}, "D:\\Desk\\"},
    {"SzStoredWithoutTerminator", {REG_SZ, "E:\\Desk"}, "E:\\Desk\\"},
    {"ExpandSzLeftUnexpanded",
     {REG_EXPAND_SZ, std::string("%USERPROFILE%\\Desktop\0", 22)},
     "%USERPROFILE%\\Desktop\\"},
    {"DwordGivesNothing", {REG_DWORD, std::string("\x01\x00\x00\x00", 4)}, ""},
    {"BinaryGivesNothing", {REG_BINARY, "C:\\Desk"}, ""},
    {"EmptyDataGivesNothing", {REG_SZ, ""}, ""},
    {"OnlyTerminatorGivesNothing", {REG_SZ, std::string("\0", 1)}, ""},
    {"EmbeddedNulCutsThere", {REG_SZ, std::string("C:\\A\0C:\\B\\\0", 11)}, "C:\\A\\"},
    // In code page 936 the character 0x81 0x5C ends in the byte of a backslash.
    {"GbkCharacterEndingInBackslashByteGainsOne", {REG_SZ, std::string("C:\\\x81\x5C\0", 6)}, "C:\\\x81\x5C\\"},
};

TEST_F(ShellFolderTest, ReadsDesktopValueByType) {
  for (const auto& testCase : kShellFolderCases) {
    SCOPED_TRACE(testCase.name);
    WriteValue(key_.get(), kDesktop, testCase.stored);
    EXPECT_EQ(GetShellFolder(kDesktop), testCase.expected);
  }
}

TEST_F(ShellFolderTest, MissingValueGivesNothing) {
  ::RegDeleteValueA(key_.get(), kDesktop);
  EXPECT_EQ(GetShellFolder(kDesktop), "");
}

TEST_F(ShellFolderTest, AnsiPathReturnedAsStored) {
  // "C:\用户\桌面" in code page 936; the bytes travel untouched whatever the code page.
  const std::string path = "C:\\\xD3\xC3\xBB\xA7\\\xD7\xC0\xC3\xE6";
  WriteValue(key_.get(), kDesktop, {REG_SZ, path + '\0'});
  EXPECT_EQ(GetShellFolder(kDesktop), path + "\\");
}

}  // namespace
}  // namespace corva::win
