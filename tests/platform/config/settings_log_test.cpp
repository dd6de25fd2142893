// What the start's log line says of the settings: names, and URLs as scheme, host and port.

#include "platform/config/settings_log.h"

#include <gtest/gtest.h>

#include <string>

namespace corva {
namespace {

// 128 hex digits, passed as the public key. The expected line holds the setting's name but no part
// of this value.
constexpr char kKey[] =
    "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"
    "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

TEST(SettingsLog, NamesTheSetSettingsAndNoValueButTheUrlsOrigins) {
  // The names follow a fixed order, not the block's: the third case writes the key second and
  // expects it last. Ports are filled in from the scheme, 443 for https and 80 for http, while
  // user, path and query are dropped. A URL that cannot be parsed becomes "unreadable" instead of
  // being quoted, since it may hold a token as well.
  const struct {
    const char* name;
    std::string json;
    const char* expected;
  } cases[] = {
      {"no block", "", "start settings=none"},
      {"the URLs' scheme, host and port only",
       R"({"UpdateUrl":"https://user:pw@pkg.example/site/release?token=secret","ErrorUrl":"http://help.example:8080/e?u=1"})",
       "start settings=UpdateUrl,ErrorUrl update-url=https://pkg.example:443 error-url=http://help.example:8080"},
      {"keys, digests, the server and names stay out",
       std::string(R"({"UpdateUrl":"http://pkg.example/a.zip","PackagePublicKey":")") + kKey +
           R"(","PackageSha256":"0123","ProgramSha256":"4567","ServerUrl":"trevalion://srv:9068/?pass=x","shortcutsName":"测试"})",
       "start settings=UpdateUrl,ServerUrl,shortcutsName,PackageSha256,ProgramSha256,PackagePublicKey "
       "update-url=http://pkg.example:80"},
      {"a URL that does not parse", R"({"UpdateUrl":"pkg.example/a.zip?token=secret"})",
       "start settings=UpdateUrl update-url=unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty text stands for a launcher without a block and gives default settings, without any
    // parsing.
    const TSettings settings = c.json.empty() ? TSettings() : TSettings(ParseConfigText(c.json));
    TLogEvent event("start");
    AddSettingsToLog(event, settings);
    // Compares the whole line, so any extra text from a value would fail the case.
    EXPECT_EQ(event.Text(), c.expected);
  }
}

}  // namespace
}  // namespace corva
