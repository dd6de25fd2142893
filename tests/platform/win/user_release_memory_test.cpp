#include "platform/win/user_release_memory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "platform/win/handles.h"

namespace corva::win {
namespace {

constexpr char kUserKey[] = "Software\\CorvaSoft\\Trevalion";

// Leaves the per-user key as the test found it: without values.
class UserReleaseMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() { ::RegDeleteTreeA(HKEY_CURRENT_USER, kUserKey); }
};

TEST_F(UserReleaseMemoryTest, KeepsStringValuesPerUser) {
  TUserReleaseMemory memory;
  EXPECT_EQ(memory.Read(memory_value::kHighestSerial), std::nullopt);
  memory.Write(memory_value::kHighestSerial, "1766044800");
  memory.Write(memory_value::kRetiredKeys, "");
  EXPECT_EQ(TUserReleaseMemory().Read(memory_value::kHighestSerial), "1766044800");
  EXPECT_EQ(TUserReleaseMemory().Read(memory_value::kRetiredKeys), "");

  // A value of another type, as anyone may write there, reads as absent.
  UniqueRegKey key;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, kUserKey, 0, KEY_WRITE, key.put()), ERROR_SUCCESS);
  const DWORD number = 42;
  ASSERT_EQ(::RegSetValueExA(key.get(), "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  EXPECT_EQ(memory.Read("x"), std::nullopt);
}

TEST_F(UserReleaseMemoryTest, TheMachineIdIsTheSameAtEveryStart) {
  const std::string id = TUserReleaseMemory().MachineId();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(TUserReleaseMemory().MachineId(), id);
  const TRegistryKey machine =
      TRegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", KEY_READ | KEY_WOW64_64KEY);
  if (const auto guid = machine.ReadString("MachineGuid")) {
    EXPECT_EQ(id, *guid);
    EXPECT_EQ(TUserReleaseMemory().Read(memory_value::kMachineId), std::nullopt);  // none kept
  }
}

TEST(ReadFileIdentity, AnswersFromTheFileAndChangesWithIt) {
  char folder[MAX_PATH];
  ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
  const std::string path = std::string(folder) + "corva_identity_test.exe";
  const auto write = [&](const char* text) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    ::CloseHandle(file);
  };
  write("program 1.0");
  const auto first = ReadFileIdentity(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 11u);
  EXPECT_EQ(ReadFileIdentity(path), first);
  write("program 1.10");
  EXPECT_NE(ReadFileIdentity(path), first);
  ::DeleteFileA(path.c_str());
  EXPECT_EQ(ReadFileIdentity(path), std::nullopt);
}

}  // namespace
}  // namespace corva::win
