// The log's lines: the time, values that stay on one line whatever they hold, and URLs
// without credentials or query strings.

#include "platform/log_line.h"

#include <gtest/gtest.h>

#include <string>

namespace corva {
namespace {

TEST(LogLine, WritesTheLocalTimeWithMillisecondsAndItsOffset) {
  const struct {
    const char* name;
    TLogTime time;
    const char* expected;
  } cases[] = {
      {"east of UTC", {2026, 12, 18, 9, 30, 1, 42, 480}, "2026-12-18T09:30:01.042+08:00"},
      {"UTC", {2027, 1, 2, 0, 0, 0, 0, 0}, "2027-01-02T00:00:00.000+00:00"},
      {"west, with half an hour", {2026, 3, 4, 23, 59, 59, 999, -210}, "2026-03-04T23:59:59.999-03:30"},
      {"a quarter hour", {2026, 6, 30, 12, 5, 6, 7, 345}, "2026-06-30T12:05:06.007+05:45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatLogTime(c.time), c.expected);
  }
}

TEST(LogLine, QuotesEveryValueThatCouldBreakOrForgeALine) {
  const struct {
    const char* name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"plain", "C:\\CorvaSoft\\Trevalion\\", "C:\\CorvaSoft\\Trevalion\\"},
      {"plain UTF-8", "测试浏览器", "测试浏览器"},
      {"empty", "", "\"\""},
      {"a space", "Access is denied", "\"Access is denied\""},
      {"a line break cannot start a forged line", "x\r\n2026-01-01T00:00:00.000+00:00 pid=1 end exit=0",
       "\"x\\r\\n2026-01-01T00:00:00.000+00:00 pid=1 end exit=0\""},
      {"an equals sign cannot forge a key", "a kind=status", "\"a kind=status\""},
      {"quotes and backslashes", "say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
      {"a tab and other controls", std::string("a\tb\x01\x7F", 5), "\"a\\tb\\x01\\x7F\""},
      {"bytes that are not UTF-8", "GBK \xB2\xE2", "\"GBK \\xB2\\xE2\""},
      {"a NUL", std::string("a\0b", 3), "\"a\\x00b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogValue(c.value), c.expected);
  }
}

TEST(LogLine, PutsTimeProcessEventAndDetailsOnOneLine) {
  TLogEvent event("request");
  event.Add("url", "http://pkg.example:80/a.zip").Add("status", 404).Add("error", "not found\n");
  EXPECT_EQ(FormatLogLine({2026, 12, 18, 9, 30, 1, 42, 480}, 4242, event),
            "2026-12-18T09:30:01.042+08:00 pid=4242 request url=http://pkg.example:80/a.zip status=404 "
            "error=\"not found\\n\"\n");
}

TEST(LogLine, NamesAUrlWithoutCredentialsOrQuery) {
  const struct {
    const char* name;
    const char* url;
    const char* origin;  // LogOrigin
    const char* full;    // LogUrl, "" when it does not parse
  } cases[] = {
      {"plain", "http://pkg.example/site/a.zip", "http://pkg.example:80", "http://pkg.example:80/site/a.zip"},
      {"https, a port", "https://pkg.example:8443/a.zip", "https://pkg.example:8443", "https://pkg.example:8443/a.zip"},
      {"a signed query", "https://cdn.example/a.zip?X-Signature=abc&token=secret", "https://cdn.example:443",
       "https://cdn.example:443/a.zip"},
      {"user and password", "http://admin:hunter2@pkg.example/a.zip#frag", "http://pkg.example:80",
       "http://pkg.example:80/a.zip"},
      {"IPv6", "http://[::1]:8080/a", "http://[::1]:8080", "http://[::1]:8080/a"},
      {"not http", "ftp://user:pw@pkg.example/a", "unreadable", ""},
      {"not a URL", "pkg.example/a?token=secret", "unreadable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogOrigin(c.url), c.origin);
    const auto parsed = http::ParseUrl(c.url);
    EXPECT_EQ(parsed ? LogUrl(*parsed) : "", c.full);
  }
}

}  // namespace
}  // namespace corva
