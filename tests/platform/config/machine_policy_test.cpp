// Machine policy over the packed settings: each value as the registry holds it (type,
// bytes) is used whole or ignored with the reason the log names.

#include "platform/config/machine_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ansi_text.h"
#include "platform/config/setting_checks.h"

namespace corva::test {
namespace {

// The layer beneath the policies. UpdatesEnabled and RolloutBucket are absent, so an ignored value
// for either reads back as empty text, while an ignored one for the other four falls back to what
// is written here.
constexpr char kPacked[] =
    R"({"UpdateUrl":"http://packed/release","ServerUrl":"packed:9068","ErrorUrl":"http://packed/e",)"
    R"("shortcutsName":"packed"})";

// A REG_SZ as a Group Policy client writes it: UTF-16LE with its terminator.
std::string Text(std::u16string_view text, bool terminated = true) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  // Built by count, because a "\0\0" literal would be taken as a C string and append nothing.
  if (terminated) bytes += std::string(2, '\0');
  return bytes;
}

// Four bytes with the lowest first, whatever the host's byte order: 99 becomes 63 00 00 00 in hex.
// The shift binds tighter than the mask, so each round takes one byte.
std::string Dword(std::uint32_t number) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(number >> (8 * i) & 0xFF);
  return bytes;
}

// The reference points into kPolicies, so it outlives the call. A name missing from the table
// throws, so a misspelt case fails its test instead of checking some other policy.
const TPolicyInfo& Policy(std::string_view name) {
  for (const TPolicyInfo& each : kPolicies) {
    if (each.name == name) return each;
  }
  throw std::out_of_range(std::string(name));
}

// Stands for the ANSI code page of a Chinese Windows on the host: no character beyond
// the Basic Multilingual Plane.
bool FitsWithoutAstralCharacters(std::string_view utf8) {
  for (const char c : utf8) {
    // Characters past U+FFFF take four bytes in UTF-8, with a lead byte of the form 11110xxx.
    // U+1F600 starts with F0 and is refused; U+4F01 starts with E4, which masks to E0 and passes.
    // Continuation bytes, 80 to BF, never match.
    if ((static_cast<unsigned char>(c) & 0xF8) == 0xF0) return false;
  }
  return true;
}

// Every case feeds one value to an empty policy, lays the result over the packed block and reads
// the setting back. This checks both the sorting into used or ignored and what a caller of
// GetConfigValue then sees.
TEST(MachinePolicy, UsesAValueWholeOrIgnoresItWithItsReason) {
  const struct {
    const char* name;
    const char* policy;
    std::uint32_t type;
    // No data at all stands for a value too large to read, and must give "too-large". An empty
    // string is a value of zero bytes, and must give "empty".
    std::optional<std::string> data;
    std::string expected;  // GetConfigValue(policy) over the packed block, in UTF-8
    const char* ignored;   // the log's word, or nullptr when the value is used
  } cases[] = {
      {"a URL replaces the packed one", "UpdateUrl", kRegistryString, Text(u"https://policy.example/release"),
       "https://policy.example/release", nullptr},
      {"text without its terminator", "UpdateUrl", kRegistryString, Text(u"http://policy/r", false), "http://policy/r",
       nullptr},
      {"the server", "ServerUrl", kRegistryString, Text(u"trevalion://policy:9068"), "trevalion://policy:9068",
       nullptr},
      {"the error page", "ErrorUrl", kRegistryString, Text(u"http://policy/help"), "http://policy/help", nullptr},
      {"a Chinese shortcut name", "shortcutsName", kRegistryString, Text(u"\u4F01\u4E1A\u6D4F\u89C8\u5668"),
       "\xE4\xBC\x81\xE4\xB8\x9A\xE6\xB5\x8F\xE8\xA7\x88\xE5\x99\xA8", nullptr},
      {"updates off", "UpdatesEnabled", kRegistryDword, Dword(0), "0", nullptr},
      {"updates on", "UpdatesEnabled", kRegistryDword, Dword(1), "1", nullptr},
      {"the pilot bucket", "RolloutBucket", kRegistryDword, Dword(0), "0", nullptr},
      {"the last bucket", "RolloutBucket", kRegistryDword, Dword(99), "99", nullptr},
      // Ignored: the packed value stays.
      {"a number written as text", "RolloutBucket", kRegistryString, Text(u"5"), "", "wrong-type"},
      {"text written as a number", "UpdateUrl", kRegistryDword, Dword(1), "http://packed/release", "wrong-type"},
      {"an expandable string", "UpdateUrl", 2, Text(u"http://policy/r"), "http://packed/release", "wrong-type"},
      {"a bucket past 99", "RolloutBucket", kRegistryDword, Dword(100), "", "out-of-range"},
      {"UpdatesEnabled 2", "UpdatesEnabled", kRegistryDword, Dword(2), "", "out-of-range"},
      {"UpdatesEnabled all ones", "UpdatesEnabled", kRegistryDword, Dword(0xFFFFFFFF), "", "out-of-range"},
      {"a number of two bytes", "RolloutBucket", kRegistryDword, std::string(2, '\0'), "", "malformed"},
      {"a number of eight bytes", "RolloutBucket", kRegistryDword, std::string(8, '\0'), "", "malformed"},
      {"an odd byte count", "UpdateUrl", kRegistryString, Text(u"http://policy/r") + "x", "http://packed/release",
       "malformed"},
      {"a lone surrogate", "shortcutsName", kRegistryString, Text(u"a\xD800z"), "packed", "malformed"},
      {"a NUL inside the text", "UpdateUrl", kRegistryString, Text(u"http://policy/r") + Text(u"x"),
       "http://packed/release", "malformed"},
      {"empty text", "UpdateUrl", kRegistryString, Text(u""), "http://packed/release", "empty"},
      {"no bytes at all", "ErrorUrl", kRegistryString, std::string(), "http://packed/e", "empty"},
      {"too large to read", "UpdateUrl", kRegistryString, std::nullopt, "http://packed/release", "too-large"},
      {"past the size limit", "UpdateUrl", kRegistryString, std::string(kMaxPolicyDataSize + 2, 'a'),
       "http://packed/release", "too-large"},
      {"a character the code page lacks", "shortcutsName", kRegistryString, Text(u"name \U0001F600"), "packed",
       "not-in-code-page"},
      // The packer's rules for the same settings.
      {"no http URL", "UpdateUrl", kRegistryString, Text(u"ftp://policy/r"), "http://packed/release", "not-http-url"},
      {"a URL with a space", "ErrorUrl", kRegistryString, Text(u"http://policy/a b"), "http://packed/e", "space"},
      {"a URL with a tab", "UpdateUrl", kRegistryString, Text(u"http://policy/\tb"), "http://packed/release",
       "control-character"},
      {"a URL too long", "UpdateUrl", kRegistryString, Text(u"http://policy/" + std::u16string(kMaxUrlLength, u'a')),
       "http://packed/release", "too-long"},
      {"an https server", "ServerUrl", kRegistryString, Text(u"trevalion://https://policy"), "packed:9068",
       "https-server"},
      {"a name Windows refuses", "shortcutsName", kRegistryString, Text(u"a/b"), "packed", "forbidden-character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMachinePolicy policy;
    AddPolicyValue(policy, Policy(c.policy), c.type, c.data ? std::optional<std::string_view>(*c.data) : std::nullopt,
                   FitsWithoutAstralCharacters);
    TSettings settings(ParseConfigText(kPacked));
    settings.SetOverrides(policy.overrides);
    // GetConfigValue answers in the ANSI code page, so its text is turned back into UTF-8 before
    // it is compared with the table.
    EXPECT_EQ(AnsiToUtf8(settings.GetConfigValue(c.policy)), c.expected);
    if (c.ignored) {
      // ASSERT rather than EXPECT, since the next lines index the first entry and must not run on
      // an empty list. A failure here ends the whole test, not just this case.
      ASSERT_EQ(policy.ignored.size(), 1u);
      EXPECT_EQ(policy.ignored[0].name, c.policy);
      EXPECT_EQ(IgnoredPolicyWord(policy.ignored[0].reason), c.ignored);
      EXPECT_TRUE(policy.overrides.empty());
    } else {
      EXPECT_TRUE(policy.ignored.empty());
      // With a single value applied the list is its bare name, with no comma.
      EXPECT_EQ(AppliedPolicyNames(policy), c.policy);
    }
  }
}

// The values are added with RolloutBucket first, yet UpdateUrl leads the result, so the order of
// adding doesn't show. ServerUrl gets a number where text is due, so it lands in `ignored` and
// stays out of the names.
TEST(MachinePolicy, NamesTheAppliedPoliciesInOneOrder) {
  TMachinePolicy policy;
  // With nothing applied the answer is the word "none", not empty text.
  EXPECT_EQ(AppliedPolicyNames(policy), "none");
  AddPolicyValue(policy, Policy("RolloutBucket"), kRegistryDword, Dword(7));
  AddPolicyValue(policy, Policy("ServerUrl"), kRegistryDword, Dword(7));
  AddPolicyValue(policy, Policy("UpdateUrl"), kRegistryString, Text(u"http://policy/r"));
  EXPECT_EQ(AppliedPolicyNames(policy), "UpdateUrl,RolloutBucket");
  EXPECT_EQ(policy.ignored, (std::vector<TIgnoredPolicy>{{"ServerUrl", TPolicyIgnored::kWrongType}}));
}

TEST(MachinePolicy, ReadsItsOwnSettingsFromTheLayerOnly) {
  const struct {
    const char* name;
    TSettingOverrides layer;
    bool heldBack;
    // Optional, because bucket 0 is a real assignment and has to differ from no assignment at all.
    std::optional<unsigned> bucket;
  } cases[] = {
      {"no policy", {}, false, std::nullopt},
      {"updates off", {{"UpdatesEnabled", "0"}}, true, std::nullopt},
      {"updates on", {{"UpdatesEnabled", "1"}}, false, std::nullopt},
      {"the pilot bucket", {{"RolloutBucket", "0"}}, false, 0u},
      {"the last bucket", {{"RolloutBucket", "99"}}, false, 99u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A block that names them sets nothing: they are the admins', not the packer's.
    TSettings settings(ParseConfigText(R"({"UpdatesEnabled":"0","RolloutBucket":"5"})"));
    // The block says updates are off and the bucket is 5. With an empty layer the answers must
    // still be false and no bucket, which shows that neither setting is taken from the block. The
    // "updates on" case sets 1 against the block's 0 and must not be held back either.
    settings.SetOverrides(c.layer);
    EXPECT_EQ(UpdatesHeldBack(settings), c.heldBack);
    EXPECT_EQ(AssignedRolloutBucket(settings), c.bucket);
  }
}

}  // namespace
}  // namespace corva::test
