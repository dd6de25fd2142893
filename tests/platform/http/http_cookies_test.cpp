// Which stored cookies go back to which URL.

#include "platform/http/http_cookies.h"

#include <gtest/gtest.h>

namespace corva::http {
namespace {

struct TCookieCase {
  const char* name;
  std::vector<std::string> setCookies;  // from http://www.example.com/dir/page
  std::vector<std::string> setCookies2;
  THttpUrl target;
  std::string header;
};

TEST(HttpCookiesTest, SendsCookiesWhereTheyApply) {
  const THttpUrl same{"http", "www.example.com", 80, "/dir/file"};
  const std::vector<TCookieCase> cases = {
      {"default path", {"a=1"}, {}, same, "a=1"},
      {"default path elsewhere", {"a=1"}, {}, {"http", "www.example.com", 80, "/other"}, ""},
      {"root path", {"a=1; Path=/"}, {}, {"http", "www.example.com", 80, "/other"}, "a=1"},
      {"path prefix is not a segment", {"a=1; Path=/di"}, {}, same, ""},
      {"host only", {"a=1"}, {}, {"http", "sub.www.example.com", 80, "/dir/x"}, ""},
      {"domain covers subdomains",
       {"a=1; Domain=.example.com; Path=/"},
       {},
       {"http", "cdn.example.com", 80, "/"},
       "a=1"},
      {"foreign domain refused", {"a=1; Domain=evil.com; Path=/"}, {}, {"http", "evil.com", 80, "/"}, ""},
      {"secure not over http", {"a=1; Secure"}, {}, same, ""},
      {"secure over https", {"a=1; Secure"}, {}, {"https", "www.example.com", 443, "/dir/file"}, "a=1"},
      {"secure and plain over https",
       {"a=1; Secure", "b=2"},
       {},
       {"https", "www.example.com", 443, "/dir/file"},
       "a=1; b=2"},
      {"secure elsewhere over https", {"a=1; Secure"}, {}, {"https", "other.example.com", 443, "/dir/x"}, ""},
      {"replaced", {"a=1", "a=2"}, {}, same, "a=2"},
      {"deleted by Max-Age", {"a=1", "a=; Max-Age=0"}, {}, same, ""},
      {"longer path first", {"a=1; Path=/", "b=2; Path=/dir"}, {}, same, "b=2; a=1"},
      {"Set-Cookie2 list", {}, {"x=\"1,2\"; Version=1, y=3; Version=1"}, same, "x=\"1,2\"; y=3"},
      {"nameless ignored", {"=1"}, {}, same, ""},
      {"CR in the value refused", {"a=b\rX-Injected: yes", "c=1"}, {}, same, "c=1"},
      {"LF in the value refused", {"a=b\nX-Injected: yes"}, {}, same, ""},
      {"NUL in the value refused", {std::string("a=b\0c", 5)}, {}, same, ""},
      {"control byte in the name refused", {"a\x01=1"}, {}, same, ""},
      {"DEL refused", {"a=\x7f"}, {}, same, ""},
      {"control byte in a Set-Cookie2 item refused", {}, {"x=1; Version=1, y=\r; Version=1"}, same, "x=1"},
  };
  const THttpUrl origin{"http", "www.example.com", 80, "/dir/page"};
  for (const TCookieCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCookieJar jar;
    for (const std::string& value : c.setCookies) jar.StoreSetCookie(origin, value);
    for (const std::string& value : c.setCookies2) jar.StoreSetCookie2(origin, value);
    EXPECT_EQ(jar.CookieHeaderFor(c.target), c.header);
  }
}

TEST(HttpCookiesTest, KeepsABoundedNumber) {
  const THttpUrl origin{"http", "h", 80, "/"};
  TCookieJar jar;
  for (std::size_t i = 0; i <= TCookieJar::kMaxCookies; ++i) jar.StoreSetCookie(origin, "c" + std::to_string(i) + "=1");
  std::string header = jar.CookieHeaderFor(origin);
  EXPECT_EQ(header.find("c0=1"), std::string::npos);
  EXPECT_NE(header.find("c64=1"), std::string::npos);
}

}  // namespace
}  // namespace corva::http
