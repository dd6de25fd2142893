#include "window/client_launch.h"

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>


namespace corva {
namespace {

struct LaunchParametersCase {
  const char* name;
  std::optional<nlohmann::json> config;
  std::string expected;
};

// The normalisation itself is tested over its whole table on the host; these rows check
// that the configured "ServerUrl" is what gets normalised.
const LaunchParametersCase kLaunchParametersCases[] = {
    {"NoConfiguration", std::nullopt, ""},
    {"NoServerUrl", nlohmann::json{{"UpdateUrl", "http://u/p.zip"}}, ""},
    {"EmptyServerUrl", nlohmann::json{{"ServerUrl", ""}}, ""},
    {"WrappedServerUrl", nlohmann::json{{"ServerUrl", "trevalion://http://srv/9068"}}, "http://srv/9068"},
    {"OtherKeyIgnored", nlohmann::json{{"serverurl", "srv"}, {"ServerUrl", "srv:9068"}}, "http://srv:9068"},
    {"NumberValueAsItsText", nlohmann::json{{"ServerUrl", 9068}}, "http://9068"},
};

TEST(GetLaunchParametersTest, NormalizesTheConfiguredServerUrl) {
  for (const auto& testCase : kLaunchParametersCases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(GetLaunchParameters(TSettings(testCase.config)), testCase.expected);
  }
}

}  // namespace
}  // namespace corva
