// A registry value as stored, for machine policy: a string's UTF-16 bytes whatever the ANSI
// code page, a number's four bytes, and a value past the reader's limit not read.

#include "platform/win/registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/config/machine_policy.h"

namespace corva::win {
namespace {

constexpr char kTestKey[] = "Software\\CorvaSoft\\TrevalionRegistryTest";

class RegistryValueTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() { ::RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey); }

  static void Set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    UniqueRegKey raw;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, raw.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(raw.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
};

TEST_F(RegistryValueTest, ReadsAValueAsStored) {
  const wchar_t text[] = L"\u4F01\u4E1A";
  Set(L"text", REG_SZ, text, sizeof text);
  const DWORD number = 99;
  Set(L"number", REG_DWORD, &number, sizeof number);
  const std::wstring large(kMaxPolicyDataSize, L'a');
  Set(L"large", REG_SZ, large.c_str(), static_cast<DWORD>((large.size() + 1) * sizeof(wchar_t)));

  const TRegistryKey key = TRegistryKey::Open(HKEY_CURRENT_USER, kTestKey, KEY_QUERY_VALUE);
  const auto read = key.ReadValue("text", kMaxPolicyDataSize);
  ASSERT_TRUE(read && read->data);
  EXPECT_EQ(read->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(*read->data, std::string("\x01\x4F\x1A\x4E\0\0", 6));
  const auto readNumber = key.ReadValue("number", kMaxPolicyDataSize);
  ASSERT_TRUE(readNumber && readNumber->data);
  EXPECT_EQ(readNumber->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(*readNumber->data, std::string("\x63\0\0\0", 4));
  const auto readLarge = key.ReadValue("large", kMaxPolicyDataSize);
  ASSERT_TRUE(readLarge);
  EXPECT_EQ(readLarge->type, static_cast<DWORD>(REG_SZ));
  EXPECT_FALSE(readLarge->data);
  EXPECT_FALSE(key.ReadValue("missing", kMaxPolicyDataSize));
}

// The launcher's ANSI code page (936 under the tests' locale) holds Chinese, not an emoji.
TEST(FitsAnsiCodePage, AsksTheThreadsCodePage) {
  EXPECT_TRUE(FitsAnsiCodePage("Trevalion\xE4\xBC\x81\xE4\xB8\x9A"));
  EXPECT_FALSE(FitsAnsiCodePage("name \xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace corva::win
