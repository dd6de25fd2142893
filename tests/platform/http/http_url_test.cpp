// URLs and Location resolution as the client uses them, and the request it builds.

#include <gtest/gtest.h>

#include "platform/http/http_request.h"
#include "platform/http/http_url.h"

namespace corva::http {
namespace {

struct TUrlCase {
  const char* name;
  std::string_view text;
  std::optional<THttpUrl> url;
};

TEST(HttpUrlTest, ParsesUrls) {
  const std::vector<TUrlCase> cases = {
      {"plain", "http://example.com/a/b.zip?x=1#frag", THttpUrl{"http", "example.com", 80, "/a/b.zip?x=1"}},
      {"port", "HTTP://Example.COM:8080", THttpUrl{"http", "example.com", 8080, "/"}},
      {"query only", "http://h?q", THttpUrl{"http", "h", 80, "/?q"}},
      {"credentials dropped", "http://user:pw@h/p", THttpUrl{"http", "h", 80, "/p"}},
      {"IPv6", "http://[::1]:81/p", THttpUrl{"http", "::1", 81, "/p"}},
      {"https", "https://h/p", THttpUrl{"https", "h", 443, "/p"}},
      {"encoded target", "http://h/a b/\xD6\xD0?x=\"y\"", THttpUrl{"http", "h", 80, "/a%20b/%D6%D0?x=%22y%22"}},
      {"dot segments", "http://h/a/./b/../c", THttpUrl{"http", "h", 80, "/a/c"}},
      {"other scheme", "ftp://h/p", std::nullopt},
      {"no scheme", "h/p", std::nullopt},
      {"empty host", "http:///p", std::nullopt},
      {"port zero", "http://h:0/", std::nullopt},
      {"port too big", "http://h:65536/", std::nullopt},
      {"port not numeric", "http://h:8o/", std::nullopt},
      {"space in host", "http://a b/", std::nullopt},
      {"unclosed IPv6", "http://[::1/", std::nullopt},
  };
  for (const TUrlCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseUrl(c.text), c.url);
  }
}

struct TLocationCase {
  const char* name;
  std::string_view location;
  std::optional<THttpUrl> url;
};

TEST(HttpUrlTest, ResolvesLocations) {
  const THttpUrl base{"http", "h", 8080, "/dir/file.zip?old=1"};
  const std::vector<TLocationCase> cases = {
      {"absolute", "http://other/x", THttpUrl{"http", "other", 80, "/x"}},
      {"scheme-relative", "//other:81/x", THttpUrl{"http", "other", 81, "/x"}},
      {"absolute path", "/x?y", THttpUrl{"http", "h", 8080, "/x?y"}},
      {"relative", "new.zip", THttpUrl{"http", "h", 8080, "/dir/new.zip"}},
      {"relative up", "../new.zip", THttpUrl{"http", "h", 8080, "/new.zip"}},
      {"query only", "?v=2", THttpUrl{"http", "h", 8080, "/dir/file.zip?v=2"}},
      {"blanks around", "  /x  ", THttpUrl{"http", "h", 8080, "/x"}},
      {"https", "https://h/x", THttpUrl{"https", "h", 443, "/x"}},
      {"other scheme", "ftp://h/x", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const TLocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveLocation(base, c.location), c.url);
  }
}

TEST(HttpUrlTest, HostHeaderNamesThePortOnlyWhenNotTheSchemesDefault) {
  EXPECT_EQ(HostHeaderValue({"http", "h", 80, "/"}), "h");
  EXPECT_EQ(HostHeaderValue({"http", "h", 8080, "/"}), "h:8080");
  EXPECT_EQ(HostHeaderValue({"http", "::1", 81, "/"}), "[::1]:81");
  EXPECT_EQ(HostHeaderValue({"https", "h", 443, "/"}), "h");
  EXPECT_EQ(HostHeaderValue({"https", "h", 80, "/"}), "h:80");
}

struct TRequestCase {
  const char* name;
  std::string request;
  std::string expected;
};

TEST(HttpRequestTest, BuildsTheRequestBytes) {
  const THttpUrl plain{"http", "h", 80, "/p?q"};
  const THttpUrl port{"http", "h", 8080, "/p"};
  const THttpUrl secure{"https", "h", 443, "/p"};
  const THttpUrl v6{"https", "::1", 8443, "/"};
  const std::string head = "Content-Type: text/html\r\nHost: h\r\nAccept: text/html, */*\r\n";
  const std::string agent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  const std::vector<TRequestCase> cases = {
      {"direct", BuildGetRequest(plain, ""), "GET /p?q HTTP/1.1\r\n" + head + agent + "\r\n"},
      {"direct with cookies", BuildGetRequest(plain, "a=1; b=2"),
       "GET /p?q HTTP/1.1\r\n" + head + agent + "Cookie: a=1; b=2\r\n\r\n"},
      {"direct https", BuildGetRequest(secure, ""), "GET /p HTTP/1.1\r\n" + head + agent + "\r\n"},
      {"through a proxy", BuildProxiedGetRequest(plain, "a=1"),
       "GET http://h/p?q HTTP/1.1\r\n" + head + agent + "Cookie: a=1\r\n\r\n"},
      {"through a proxy, other port", BuildProxiedGetRequest(port, ""),
       "GET http://h:8080/p HTTP/1.1\r\nContent-Type: text/html\r\nHost: h:8080\r\nAccept: text/html, */*\r\n" + agent +
           "\r\n"},
      {"rest of a body", BuildGetRequest(plain, "a=1", {TRangeRequest{900, "\"v1\""}}),
       "GET /p?q HTTP/1.1\r\n" + head + agent +
           "Cookie: a=1\r\nRange: bytes=900-\r\nIf-Range: \"v1\"\r\nAccept-Encoding: identity\r\n\r\n"},
      {"rest of a body without a validator, through a proxy", BuildProxiedGetRequest(plain, "", {TRangeRequest{1, ""}}),
       "GET http://h/p?q HTTP/1.1\r\n" + head + agent + "Range: bytes=1-\r\nAccept-Encoding: identity\r\n\r\n"},
      {"past caches", BuildGetRequest(plain, "a=1", {std::nullopt, true}),
       "GET /p?q HTTP/1.1\r\n" + head + agent + "Cookie: a=1\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n"},
      {"past caches, the rest of a body, through a proxy", BuildProxiedGetRequest(plain, "", {TRangeRequest{7, ""}, true}),
       "GET http://h/p?q HTTP/1.1\r\n" + head + agent +
           "Cache-Control: no-cache\r\nPragma: no-cache\r\nRange: bytes=7-\r\nAccept-Encoding: identity\r\n\r\n"},
      {"tunnel", BuildConnectRequest(secure), "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n" + agent + "\r\n"},
      {"tunnel to IPv6", BuildConnectRequest(v6),
       "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n" + agent + "\r\n"},
  };
  for (const TRequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request, c.expected);
  }
}

}  // namespace
}  // namespace corva::http
