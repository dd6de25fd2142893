// The list of every setting, from which the packer takes its known names and its help.

#include "platform/config/settings.h"

#include <gtest/gtest.h>

#include <set>

namespace corva::test {
namespace {

TEST(SettingsTest, ListsEverySettingOnceWithADescription) {
  const std::set<std::string_view> expected = {
      setting::kUpdateUrl,     setting::kServerUrl,     setting::kErrorUrl,         setting::kShortcutsName,
      setting::kPackageSha256, setting::kProgramSha256, setting::kPackagePublicKey, setting::kUrlProtocol,
      setting::kInstallScope};
  std::set<std::string_view> listed;
  for (const TSettingInfo& each : setting::kAll) {
    SCOPED_TRACE(std::string(each.name));
    EXPECT_TRUE(listed.insert(each.name).second) << "listed twice";
    EXPECT_FALSE(each.description.empty());
    EXPECT_EQ(each.description.find('\n'), std::string_view::npos);
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace corva::test
