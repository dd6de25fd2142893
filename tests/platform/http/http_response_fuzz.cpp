// Arbitrary server bytes through the response parser, the chunk-size parser, Content-Range
// and the validator, Location resolution, the cookie jar and a proxy's logon challenges: none may crash, read out of bounds or grow unbounded.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http/http_cookies.h"
#include "platform/http/http_response.h"
#include "platform/http/http_url.h"
#include "platform/http/proxy_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corva::http;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  THeadParse parse = ParseResponseHead(bytes);
  if (parse.status == TParseStatus::kComplete) {
    const THttpUrl origin{"http", "www.example.com", 8080, "/dir/file.zip"};
    BodyFramingOf(parse.head);
    IsRedirect(parse.head);
    ValidatorOf(parse.head);
    ParseProxyChallenges(parse.head);
    KeepsConnection(parse.head);
    if (const std::string* range = parse.head.Find("Content-Range")) ParseContentRange(*range);
    TCookieJar jar;
    for (const THttpHeader& header : parse.head.headers) {
      if (IsHeaderName(header.name, "Set-Cookie")) jar.StoreSetCookie(origin, header.value);
      if (IsHeaderName(header.name, "Set-Cookie2")) jar.StoreSetCookie2(origin, header.value);
      if (IsHeaderName(header.name, "Location")) {
        if (auto target = ResolveLocation(origin, header.value)) jar.CookieHeaderFor(*target);
      }
    }
    jar.CookieHeaderFor(origin);
    bytes.remove_prefix(parse.consumed);
  }
  TLineScan line = ScanLine(bytes);
  if (line.status == TParseStatus::kComplete) ParseChunkSizeLine(TrimLineEnd(bytes.substr(0, line.length)));
  ParseUrl(bytes);
  return 0;
}
