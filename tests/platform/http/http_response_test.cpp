// The response parser over bytes: heads, status and header lines, chunk sizes, framing
// and the redirect rule.

#include "platform/http/http_response.h"

#include <gtest/gtest.h>

namespace corva::http {
namespace {

struct THeadCase {
  const char* name;
  std::string bytes;
  TParseStatus status;
  int code = 0;
  std::size_t headerCount = 0;
};

TEST(HttpResponseTest, ParsesHeads) {
  const std::string crlfHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX:  spaced  \r\n\r\n";
  const std::vector<THeadCase> cases = {
      {"CR LF lines", crlfHead + "body", TParseStatus::kComplete, 200, 2},
      {"LF lines", "HTTP/1.0 404 Not Found\nA: b\n\n", TParseStatus::kComplete, 404, 1},
      {"no reason", "HTTP/1.1 204\r\n\r\n", TParseStatus::kComplete, 204, 0},
      {"folded header", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", TParseStatus::kComplete, 200, 1},
      {"half a status line", "HTTP/1.1 20", TParseStatus::kIncomplete},
      {"no empty line yet", "HTTP/1.1 200 OK\r\nA: b\r\n", TParseStatus::kIncomplete},
      {"empty", "", TParseStatus::kIncomplete},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", TParseStatus::kMalformed},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", TParseStatus::kMalformed},
      {"status without space", "HTTP/1.1 200OK\r\n\r\n", TParseStatus::kMalformed},
      {"header without colon", "HTTP/1.1 200 OK\r\nnocolon\r\n\r\n", TParseStatus::kMalformed},
      {"space in header name", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", TParseStatus::kMalformed},
      {"fold before any header", "HTTP/1.1 200 OK\r\n x\r\n\r\n", TParseStatus::kMalformed},
      {"line too long", "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxLineLength, 'a') + "\r\n\r\n",
       TParseStatus::kTooLarge},
      {"unfinished long line", "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxLineLength + 10, 'a'),
       TParseStatus::kTooLarge},
      {"too many headers",
       "HTTP/1.1 200 OK\r\n" +
           [] {
             std::string lines;
             for (std::size_t i = 0; i <= kMaxHeaderCount; ++i) lines += "X: 1\r\n";
             return lines;
           }(),
       TParseStatus::kTooLarge},
  };
  for (const THeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    THeadParse parse = ParseResponseHead(c.bytes);
    EXPECT_EQ(parse.status, c.status);
    if (c.status != TParseStatus::kComplete) continue;
    EXPECT_EQ(parse.head.status, c.code);
    EXPECT_EQ(parse.head.headers.size(), c.headerCount);
  }
}

TEST(HttpResponseTest, HeadKeepsValuesAndItsLength) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX:  spaced  \r\nY: a\r\n b\r\n\r\n";
  THeadParse parse = ParseResponseHead(head + "body");
  ASSERT_EQ(parse.status, TParseStatus::kComplete);
  EXPECT_EQ(parse.consumed, head.size());
  ASSERT_NE(parse.head.Find("content-length"), nullptr);
  EXPECT_EQ(*parse.head.Find("CONTENT-LENGTH"), "5");
  EXPECT_EQ(*parse.head.Find("X"), "spaced");
  EXPECT_EQ(*parse.head.Find("Y"), "a b");
  EXPECT_EQ(parse.head.Find("Location"), nullptr);
}

struct TChunkCase {
  const char* name;
  std::string_view line;
  std::optional<std::int32_t> size;
};

TEST(HttpResponseTest, ParsesChunkSizeLines) {
  const std::vector<TChunkCase> cases = {
      {"hex", "1a2B", 0x1A2B},
      {"zero", "0", 0},
      {"extension", "10;name=value", 16},
      {"blank before extension", "10 ; x", 16},
      {"leading zeros", "0000000000000010", 16},
      {"largest", "7fffffff", 0x7FFFFFFF},
      {"overflowing 32 bits", "80000000", std::nullopt},
      {"overflowing 64 bits", "ffffffffffffffffffff", std::nullopt},
      {"negative", "-5", std::nullopt},
      {"empty", "", std::nullopt},
      {"not hex", "xyz", std::nullopt},
      {"junk after size", "10 junk", std::nullopt},
  };
  for (const TChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseChunkSizeLine(c.line), c.size);
  }
}

struct TFramingCase {
  const char* name;
  int status;
  std::vector<THttpHeader> headers;
  TBodyKind kind;
  std::int64_t length = 0;
};

TEST(HttpResponseTest, TellsHowABodyEnds) {
  const std::vector<TFramingCase> cases = {
      {"Content-Length", 200, {{"Content-Length", "1234"}}, TBodyKind::kLength, 1234},
      {"Content-Length 0", 200, {{"Content-Length", "0"}}, TBodyKind::kNone},
      {"largest Content-Length", 200, {{"Content-Length", "2147483647"}}, TBodyKind::kLength, 2147483647},
      {"Content-Length beyond 31 bits", 200, {{"Content-Length", "2147483648"}}, TBodyKind::kLength, 2147483648},
      {"largest 63-bit Content-Length",
       200,
       {{"Content-Length", "9223372036854775807"}},
       TBodyKind::kLength,
       9223372036854775807},
      {"Content-Length beyond 63 bits", 200, {{"Content-Length", "9223372036854775808"}}, TBodyKind::kMalformed},
      {"Content-Length of 20 digits", 200, {{"Content-Length", "99999999999999999999"}}, TBodyKind::kMalformed},
      {"identical Content-Lengths", 200, {{"Content-Length", "5"}, {"content-length", "5"}}, TBodyKind::kLength, 5},
      {"conflicting Content-Lengths", 200, {{"Content-Length", "5"}, {"Content-Length", "6"}}, TBodyKind::kMalformed},
      {"a number and garbage", 200, {{"Content-Length", "5"}, {"Content-Length", "5x"}}, TBodyKind::kMalformed},
      {"chunked over conflicting lengths",
       200,
       {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "6"}},
       TBodyKind::kChunked},
      {"negative Content-Length", 200, {{"Content-Length", "-1"}}, TBodyKind::kMalformed},
      {"signed Content-Length", 200, {{"Content-Length", "+5"}}, TBodyKind::kMalformed},
      {"empty Content-Length", 200, {{"Content-Length", ""}}, TBodyKind::kMalformed},
      {"garbage Content-Length", 200, {{"Content-Length", "12abc"}}, TBodyKind::kMalformed},
      {"a list of one value", 200, {{"Content-Length", "5, 5"}}, TBodyKind::kLength, 5},
      {"a list of one value without blanks", 200, {{"Content-Length", "5,5,5"}}, TBodyKind::kLength, 5},
      {"a list of different values", 200, {{"Content-Length", "5, 6"}}, TBodyKind::kMalformed},
      {"a list with an empty member", 200, {{"Content-Length", "5,"}}, TBodyKind::kMalformed},
      {"a list against another header",
       200,
       {{"Content-Length", "5, 5"}, {"Content-Length", "6"}},
       TBodyKind::kMalformed},
      {"chunked", 200, {{"Transfer-Encoding", "Chunked"}, {"Content-Length", "5"}}, TBodyKind::kChunked},
      {"chunked last", 200, {{"Transfer-Encoding", "gzip, chunked"}}, TBodyKind::kChunked},
      {"other coding", 200, {{"Transfer-Encoding", "gzip"}}, TBodyKind::kUntilClose},
      {"nothing announced", 200, {}, TBodyKind::kUntilClose},
      {"204", 204, {{"Content-Length", "5"}}, TBodyKind::kNone},
      {"304", 304, {}, TBodyKind::kNone},
      {"1xx", 101, {}, TBodyKind::kNone},
  };
  for (const TFramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBodyFraming framing = BodyFramingOf({c.status, c.headers});
    EXPECT_EQ(framing.kind, c.kind);
    EXPECT_EQ(framing.length, c.length);
  }
}

struct TRedirectCase {
  const char* name;
  int status;
  bool hasLocation;
  bool redirect;
};

TEST(HttpResponseTest, KnowsRedirects) {
  const std::vector<TRedirectCase> cases = {
      {"301", 301, true, true},
      {"302 without Location", 302, false, true},
      {"304", 304, false, false},
      {"304 with Location", 304, true, true},
      {"200 with Location", 200, true, true},
      {"200", 200, false, false},
      {"404 with Location", 404, true, true},
      {"399", 399, false, true},
  };
  for (const TRedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    TResponseHead head{c.status, {}};
    if (c.hasLocation) head.headers.push_back({"location", "/x"});
    EXPECT_EQ(IsRedirect(head), c.redirect);
  }
}

struct TContentRangeCase {
  const char* name;
  const char* value;
  std::optional<TContentRange> range;
};

TEST(HttpResponseTest, ReadsContentRange) {
  const std::vector<TContentRangeCase> cases = {
      {"the rest", "bytes 900-999/1000", TContentRange{900, 999, 1000}},
      {"one byte", "bytes 0-0/1", TContentRange{0, 0, 1}},
      {"surrounding blanks", " bytes 1-2/3 ", TContentRange{1, 2, 3}},
      {"unknown total", "bytes 900-999/*", std::nullopt},
      {"unsatisfied", "bytes */1000", std::nullopt},
      {"last before first", "bytes 9-8/10", std::nullopt},
      {"last beyond the total", "bytes 0-10/10", std::nullopt},
      {"signed", "bytes +1-2/3", std::nullopt},
      {"other unit", "items 1-2/3", std::nullopt},
      {"beyond 63 bits", "bytes 0-1/9223372036854775808", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const TContentRangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto range = ParseContentRange(c.value);
    ASSERT_EQ(range.has_value(), c.range.has_value());
    if (!range) continue;
    EXPECT_EQ(range->first, c.range->first);
    EXPECT_EQ(range->last, c.range->last);
    EXPECT_EQ(range->complete, c.range->complete);
  }
}

struct TValidatorCase {
  const char* name;
  std::vector<THttpHeader> headers;
  std::string validator;
};

TEST(HttpResponseTest, NamesTheValidatorForIfRange) {
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  const std::vector<TValidatorCase> cases = {
      {"strong ETag", {{"ETag", "\"v1\""}, {"Last-Modified", date}}, "\"v1\""},
      {"weak ETag: the date", {{"ETag", "W/\"v1\""}, {"Last-Modified", date}}, date},
      {"weak ETag alone", {{"ETag", "W/\"v1\""}}, ""},
      {"unquoted ETag", {{"ETag", "v1"}}, ""},
      {"date only", {{"Last-Modified", date}}, date},
      {"none", {}, ""},
      {"too long", {{"ETag", "\"" + std::string(kMaxValidatorLength, 'a') + "\""}}, ""},
      {"control character", {{"ETag", "\"a\x01\""}}, ""},
  };
  for (const TValidatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidatorOf({206, c.headers}), c.validator);
  }
}

}  // namespace
}  // namespace corva::http
