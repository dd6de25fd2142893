#include "platform/server_url.h"

#include <gtest/gtest.h>

namespace corva {
namespace {

struct ServerUrlCase {
  const char* name;
  std::string_view configured;
  std::string_view expected;
};

const ServerUrlCase kServerUrlCases[] = {
    {"Empty", "", ""},
    {"SchemeWrapsHttpUrl", "trevalion://http://srv/9068", "http://srv/9068"},
    {"SchemeWrapsUpperCaseHttpUrl", "trevalion://HTTP://srv/9068", "HTTP://srv/9068"},
    {"SchemeWrapsMixedCaseHttpUrl", "trevalion://Http://srv/9068", "Http://srv/9068"},
    {"SchemeWrapsHostAndPort", "trevalion://srv:9068", "http://srv:9068"},
    {"SchemeAlone", "trevalion://", "http://"},
    {"SchemeWithHttpLaterInQuery", "trevalion://srv/?u=http://x", "http://srv/?u=http://x"},
    {"HostAndPort", "srv:9068", "http://srv:9068"},
    {"UpperCaseHttpKept", "HTTP://srv", "HTTP://srv"},
    {"MixedCaseHttpKept", "Http://srv:9068/a", "Http://srv:9068/a"},
    {"HttpsGainsPrefix", "https://srv", "http://https://srv"},
    {"HttpLaterInQueryKept", "srv/?u=http://x", "srv/?u=http://x"},
    {"UpperCaseSchemeIsNotTheScheme", "TREVALION://srv", "http://TREVALION://srv"},
    {"SchemeNotAtStart", "x trevalion://srv", "http://x trevalion://srv"},
    {"SpacesKeptUnquoted", "trevalion://srv/a b?c=d e", "http://srv/a b?c=d e"},
    {"SpacesInPlainUrlKept", "http://srv/a b", "http://srv/a b"},
    {"GbkBytesUntouched", "trevalion://srv/\xC6\xF3\xD2\xB5", "http://srv/\xC6\xF3\xD2\xB5"},
    {"ShorterThanScheme", "trev", "http://trev"},
};

class ServerUrlTest : public ::testing::TestWithParam<ServerUrlCase> {};

TEST_P(ServerUrlTest, Normalizes) { EXPECT_EQ(NormalizeServerUrl(GetParam().configured), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, ServerUrlTest, ::testing::ValuesIn(kServerUrlCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace corva
