// The list of every setting, from which the packer takes its known names and its help;
// the override layer over the block.

#include "platform/config/settings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corva::test {
namespace {

// Compares the listed names with a set written out by hand, so a setting added to or dropped from
// setting::kAll fails here until this set is changed too. The comparison works in both directions:
// a missing name and an extra one both show.
TEST(SettingsTest, ListsEverySettingOnceWithADescription) {
  const std::set<std::string_view> expected = {
      setting::kUpdateUrl,     setting::kServerUrl,     setting::kErrorUrl,         setting::kShortcutsName,
      setting::kPackageSha256, setting::kProgramSha256, setting::kPackagePublicKey, setting::kUrlProtocol,
      setting::kInstallScope};
  std::set<std::string_view> listed;
  for (const TSettingInfo& each : setting::kAll) {
    SCOPED_TRACE(std::string(each.name));
    // The second member of the result is false when the name was in the set already. The
    // comparison after the loop could not tell, since a set drops duplicates.
    EXPECT_TRUE(listed.insert(each.name).second) << "listed twice";
    EXPECT_FALSE(each.description.empty());
    // A description has to stay on a single line.
    EXPECT_EQ(each.description.find('\n'), std::string_view::npos);
  }
  EXPECT_EQ(listed, expected);
}

// Each row looks up one key with a block below and a layer of overrides above. The layer wins, the
// block answers where the layer has no such name, and the answer is an empty string where neither
// has it.
TEST(SettingsTest, AnOverrideWinsOverTheBlock) {
  constexpr char kPacked[] = R"({"UpdateUrl":"http://packed/a.zip","ServerUrl":"srv:9068"})";
  const struct {
    const char* name;
    std::string block;  // "" for no block
    TSettingOverrides layer;
    std::string key;
    std::string expected;
  } cases[] = {
      {"the block alone", kPacked, {}, "UpdateUrl", "http://packed/a.zip"},
      {"the override over the block",
       kPacked,
       {{"UpdateUrl", "http://policy/b.zip"}},
       "UpdateUrl",
       "http://policy/b.zip"},
      {"an override without a block", "", {{"UpdateUrl", "http://policy/b.zip"}}, "UpdateUrl", "http://policy/b.zip"},
      {"an override of a member the block lacks",
       kPacked,
       {{"ErrorUrl", "http://policy/e"}},
       "ErrorUrl",
       "http://policy/e"},
      {"another setting's override", kPacked, {{"UpdateUrl", "http://policy/b.zip"}}, "ServerUrl", "srv:9068"},
      {"neither", "", {}, "UpdateUrl", ""},
      {"a policy-only name is not read from the block",
       R"({"UpdatesEnabled":"0","RolloutBucket":"0"})",
       {},
       "UpdatesEnabled",
       ""},
      {"a policy-only name from the layer",
       R"({"UpdatesEnabled":"1"})",
       {{"UpdatesEnabled", "0"}},
       "UpdatesEnabled",
       "0"},
      {"names are case-sensitive", kPacked, {{"UpdateUrl", "http://policy/b.zip"}}, "updateurl", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without a block starts from default settings and never hands empty text to the parser.
    TSettings settings = c.block.empty() ? TSettings() : TSettings(ParseConfigText(c.block));
    settings.SetOverrides(c.layer);
    EXPECT_EQ(settings.GetConfigValue(c.key), c.expected);
  }
}

}  // namespace
}  // namespace corva::test
