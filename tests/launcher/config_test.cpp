/*
 * Writes a launcher-like file to the temp folder, loads its settings and checks the values, which
 * come back as bytes in the system's ANSI code page. Each test that needs a file calls
 * WriteLauncher first; path_ then names the file for the load and for its removal in TearDown. The
 * GBK cases hold only where that code page is 936, which the first test asserts.
 */
#include "launcher/config.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/win/system_error.h"

namespace corva {
namespace {

// A launcher-like file on disk: a 512-byte stub with the offset field, then the block.
class ConfigFileTest : public ::testing::Test {
 protected:
  // The result is ignored: the missing-file test leaves a path here that names nothing.
  void TearDown() override { ::DeleteFileW(path_.c_str()); }

  void WriteLauncher(const std::string& block) {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    path_ = std::wstring(folder) + L"corva_config_test.exe";
    std::string image(512, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    // Together with the zero bytes at 86 and 87 the field reads 0x0200 = 512, the size of the
    // stub, so the block starts where the stub ends.
    image[84] = 0x00;
    image[85] = 0x02;  // offset 512, little-endian
    image += block;
    FILE* file = _wfopen(path_.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);
  }

  std::wstring path_;
};

TEST_F(ConfigFileTest, ReadsAGbkBlockInCodePage936) {
  ASSERT_EQ(::GetACP(), 936u) << "run under the zh_CN locale";
  // {"shortcutsName":"企业浏览器","ErrorUrl":"http://h/错误"} in GBK.
  WriteLauncher(
      "{\"shortcutsName\":\"\xC6\xF3\xD2\xB5\xE4\xAF\xC0\xC0\xC6\xF7\",\"ErrorUrl\":\"http://h/\xB4\xED\xCE\xF3\"}");
  const TSettings settings = LoadConfigFromFile(path_);
  EXPECT_EQ(settings.GetConfigValue("shortcutsName"), "\xC6\xF3\xD2\xB5\xE4\xAF\xC0\xC0\xC6\xF7");
  EXPECT_EQ(settings.GetConfigValue("ErrorUrl"), "http://h/\xB4\xED\xCE\xF3");
  // A setting the block lacks answers with empty text, not with an error.
  EXPECT_EQ(settings.GetConfigValue("UpdateUrl"), "");
}

TEST_F(ConfigFileTest, AGbkMemberNameAnswersItsGbkKey) {
  WriteLauncher("{\"\xC6\xF3\xD2\xB5\":\"x\"}");
  EXPECT_EQ(LoadConfigFromFile(path_).GetConfigValue("\xC6\xF3\xD2\xB5"), "x");
}

TEST_F(ConfigFileTest, ACharacterTheCodePageLacksBecomesItsDefaultCharacter) {
  // The raw string leaves both escapes for the JSON reader to decode, so the loss can only happen
  // in the later conversion to the code page.
  WriteLauncher(R"({"ServerUrl":"\u00e9\u0e01"})");  // Thai has no place in code page 936
  const std::string value = LoadConfigFromFile(path_).GetConfigValue("ServerUrl");
  EXPECT_NE(value.find('?'), std::string::npos) << value;
}

TEST_F(ConfigFileTest, NoConfigurationAnswersEmptyForEveryKey) {
  // The closing brace is missing. The member before it is complete, yet the whole block is
  // refused.
  WriteLauncher("{\"UpdateUrl\":\"u\"");  // truncated
  EXPECT_EQ(LoadConfigFromFile(path_).GetConfigValue("UpdateUrl"), "");
}

TEST_F(ConfigFileTest, AMissingFileRaisesWithItsPathAndTheSystemsReason) {
  // The folder itself is missing, so Windows reports ERROR_PATH_NOT_FOUND and not
  // ERROR_FILE_NOT_FOUND.
  path_ = L"C:\\no-such-folder\\launcher.exe";
  try {
    LoadConfigFromFile(path_);
    FAIL() << "no error raised";
  } catch (const win::SystemError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("C:\\no-such-folder\\launcher.exe"), std::string::npos) << text;
    EXPECT_EQ(error.code(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  }
}

}  // namespace
}  // namespace corva
