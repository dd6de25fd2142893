#include "platform/zip/zip_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corva::zip {
namespace {

bool NoLeadBytes(unsigned char) { return false; }
// Lead bytes of code page 936 (GBK): 0x81 to 0xFE.
bool GbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

struct BareNameCase {
  const char* label;
  std::string name;
  LeadBytePredicate isLeadByte;
  std::string bareName;
  bool safe;
};

TEST(ZipNames, BareNameKeepsOnlyAPlainFileName) {
  const BareNameCase cases[] = {
      {"root entry", "client.exe", NoLeadBytes, "client.exe", true},
      {"folder with capitals", "Bin/Release/CLIENT.EXE", NoLeadBytes, "CLIENT.EXE", true},
      {"backslash folders", "bin\\client.exe", NoLeadBytes, "client.exe", true},
      {"parent folders", "../../Windows/evil.exe", NoLeadBytes, "evil.exe", true},
      {"absolute path", "/etc/evil.exe", NoLeadBytes, "evil.exe", true},
      {"drive letter", "C:\\Windows\\evil.exe", NoLeadBytes, "evil.exe", true},
      {"drive-relative", "D:evil.exe", NoLeadBytes, "evil.exe", true},
      {"unc path", "\\\\server\\share\\evil.exe", NoLeadBytes, "evil.exe", true},
      {"stream name", "client.exe:hidden", NoLeadBytes, "hidden", true},
      {"folder name", "bin/", NoLeadBytes, "", false},
      {"dot", "bin/.", NoLeadBytes, ".", false},
      {"dot dot", "bin/..", NoLeadBytes, "..", false},
      {"device", "CON", NoLeadBytes, "CON", false},
      {"device with extension", "x/nul.exe", NoLeadBytes, "nul.exe", false},
      {"device in lower case with spaces", "com1 .exe", NoLeadBytes, "com1 .exe", false},
      {"printer port", "LPT9.exe", NoLeadBytes, "LPT9.exe", false},
      {"not a device", "COM10.exe", NoLeadBytes, "COM10.exe", true},
      {"device prefix only", "console.exe", NoLeadBytes, "console.exe", true},
      {"wildcard", "a*.exe", NoLeadBytes, "a*.exe", false},
      {"pipe", "a|b.exe", NoLeadBytes, "a|b.exe", false},
      {"quote", "a\"b.exe", NoLeadBytes, "a\"b.exe", false},
      {"control character", std::string("a\x01.exe"), NoLeadBytes, std::string("a\x01.exe"), false},
      {"cp936 name", "\xBF\xCD\xBB\xA7\xB6\xCB.exe", GbkLeadByte, "\xBF\xCD\xBB\xA7\xB6\xCB.exe", true},
      // The second byte of a GBK character may be 0x5C, "\": it does not split the name.
      {"cp936 trail byte 0x5C", "dir\\\x81\x5C.exe", GbkLeadByte, "\x81\x5C.exe", true},
      {"cp936 trail byte 0x7C", "\x81\x7C.exe", GbkLeadByte, "\x81\x7C.exe", true},
      {"character cut in half", "abc\x81", GbkLeadByte, "abc\x81", false},
  };
  for (const BareNameCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string_view bare = BareName(c.name, c.isLeadByte);
    EXPECT_EQ(bare, c.bareName);
    EXPECT_EQ(IsSafeFileName(bare, c.isLeadByte), c.safe);
  }
}

TEST(ZipNames, MaskMatchesWithoutRegardToAsciiCase) {
  const struct {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"client.exe", "*.exe", true},
      {"CLIENT.EXE", "*.exe", true},
      {"Client.Exe", "*.exe", true},
      {".exe", "*.exe", true},
      {"client.exe.txt", "*.exe", false},
      {"client.ex", "*.exe", false},
      {"client.exe ", "*.exe", false},
      {"clientexe", "*.exe", false},
      {"a.exe.exe", "*.exe", true},
      {"abc", "a?c", true},
      {"abc", "*", true},
      {"", "*", true},
      {"", "*.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " " << c.mask;
}

TEST(ZipNames, ProgramEntriesAreExtractedUnderTheirBareNames) {
  const struct {
    const char* label;
    std::string itemName;
    std::optional<std::string> extractedAs;
  } cases[] = {
      {"program in a folder", "Trevalion_1.2.3.4/TrevalionClient.exe", "TrevalionClient.exe"},
      {"upper-case extension", "CLIENT.EXE", "CLIENT.EXE"},
      {"not a program", "Trevalion_1.2.3.4/readme.txt", std::nullopt},
      {"a name Windows refuses", "dir/a|b.exe", std::nullopt},
      {"a device name", "NUL.exe", std::nullopt},
      {"cp936 name with trail byte 0x5C", "dir/\x81\x5C.exe", "\x81\x5C.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto name = ExtractedName(c.itemName, kProgramMask, GbkLeadByte);
    EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, c.extractedAs);
  }
}

}  // namespace
}  // namespace corva::zip
