#include "window/client_launch.h"

#include <gtest/gtest.h>

#include <optional>

namespace corva {
namespace {

struct LaunchParametersCase {
  const char* name;
  std::optional<ParsedConfig> config;
  std::string expected;
};

// The normalisation itself is tested over its whole table on the host; these rows check
// that the configured "ServerUrl" is what gets normalised.
const LaunchParametersCase kLaunchParametersCases[] = {
    {"NoConfiguration", std::nullopt, ""},
    {"NoServerUrl", ParsedConfig{{{"UpdateUrl", "http://u/p.zip"}}}, ""},
    {"EmptyServerUrl", ParsedConfig{{{"ServerUrl", ""}}}, ""},
    {"WrappedServerUrl", ParsedConfig{{{"ServerUrl", "trevalion://http://srv/9068"}}}, "http://srv/9068"},
    {"OtherKeyIgnored", ParsedConfig{{{"serverurl", "srv"}, {"ServerUrl", "srv:9068"}}}, "http://srv:9068"},
    {"BareNumberServerUrl", ParsedConfig{{{"ServerUrl", "9068"}}}, "http://9068"},
};

TEST(GetLaunchParametersTest, NormalizesTheConfiguredServerUrl) {
  for (const auto& testCase : kLaunchParametersCases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(GetLaunchParameters(TSettings(testCase.config)), testCase.expected);
  }
}

}  // namespace
}  // namespace corva
