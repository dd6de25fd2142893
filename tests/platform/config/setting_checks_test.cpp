// What the text settings may hold: the rules the packer refuses a block by and the launcher
// ignores a machine policy's value by.

#include "platform/config/setting_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace corva::test {
namespace {

// Joins whole strings where std::string(count, char) can repeat a single byte only. A Chinese
// character is three bytes in UTF-8, so the rows on length need this to build text of a given
// number of characters. Zero times gives an empty string.
std::string Repeated(std::string_view text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// Each row names the setting as well as the value, because the rules depend on the name: "a b"
// passes under InstallScope, while a space in UpdateUrl is a fault. The row of plain letters that
// is one over the limit has no scheme either, yet expects kTooLong, so length is judged before the
// scheme.
TEST(SettingChecks, FindsTheFirstFaultAndWhereItIs) {
  const struct {
    const char* name;
    const char* setting;
    std::string value;
    TValueFault fault;
    std::size_t at;
  } cases[] = {
      {"an http URL", "UpdateUrl", "http://h/p.zip", TValueFault::kNone, 0},
      {"an https URL", "UpdateUrl", "https://h/release", TValueFault::kNone, 0},
      {"not configured", "UpdateUrl", "", TValueFault::kNone, 0},
      {"no scheme", "UpdateUrl", "h/p.zip", TValueFault::kNotHttpUrl, 0},
      {"a space", "UpdateUrl", "http://h/a b", TValueFault::kSpace, 10},
      {"a control character", "ErrorUrl", "http://h/\x7F", TValueFault::kControlCharacter, 9},
      {"a URL of the longest length", "ErrorUrl", "http://h/" + std::string(kMaxUrlLength - 9, 'a'), TValueFault::kNone,
       0},
      {"an error page that is a program", "ErrorUrl", "calc.exe", TValueFault::kNotHttpUrl, 0},
      {"an error page of another scheme", "ErrorUrl", "javascript:alert(1)", TValueFault::kNotHttpUrl, 0},
      {"a URL too long", "ErrorUrl", std::string(kMaxUrlLength + 1, 'a'), TValueFault::kTooLong, 0},
      {"characters count, not bytes", "ErrorUrl", "http://h/" + Repeated("\xE4\xBC\x81", kMaxUrlLength - 9),
       TValueFault::kNone, 0},
      {"the client's scheme", "ServerUrl", "trevalion://srv:9068", TValueFault::kNone, 0},
      {"https for the client", "ServerUrl", "HTTPS://srv", TValueFault::kHttpsServer, 0},
      {"https inside the client's scheme", "ServerUrl", "trevalion://https://srv", TValueFault::kHttpsServer, 0},
      {"a Chinese name", "shortcutsName", "\xE4\xBC\x81\xE4\xB8\x9A", TValueFault::kNone, 0},
      {"a colon in a name", "shortcutsName", "a:b", TValueFault::kForbiddenCharacter, 1},
      {"a line break in a name", "shortcutsName", "a\nb", TValueFault::kControlCharacter, 1},
      {"a name of the longest length", "shortcutsName", Repeated("\xE4\xBC\x81", kMaxShortcutNameLength),
       TValueFault::kNone, 0},
      {"a name too long", "shortcutsName", std::string(kMaxShortcutNameLength + 1, 'n'), TValueFault::kTooLong, 0},
      {"another setting", "InstallScope", "a b", TValueFault::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TValueCheck check = CheckSettingText(c.setting, c.value);
    EXPECT_EQ(check.fault, c.fault);
    EXPECT_EQ(check.at, c.at);
  }
}

}  // namespace
}  // namespace corva::test
