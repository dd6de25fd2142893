// Which answers to a package request the worker takes, over response heads.

#include "download/package_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corva {
namespace {

using http::THttpHeader;

// One row of the table: a response head, what the worker asked for, and the verdict expected. Rows
// are filled by position, so a field added or moved here has to be matched in each of them.
struct TAnswerCase {
  const char* name;
  int status;
  std::vector<THttpHeader> headers;
  // Byte offset the request started from. In the rows, 0 goes with an empty ifRange and stands for
  // a request for the whole package, which is why a 206 is refused there even when it covers bytes
  // 0-999 of 1000.
  std::int64_t askedFrom;
  // With nullopt there is nothing to compare a length with, so a 200 of 5 bytes passes as whole,
  // while 1001 against an expected 1000 is kWrongSize.
  std::optional<std::uint64_t> expectedSize;
  // Compared with the ETag of a 206 if one is sent; a 206 without an ETag still continues. A 200
  // with a different ETag stays kWhole, as it replaces the earlier bytes instead of extending
  // them.
  std::string ifRange;
  TPackageAnswer answer;
};

TEST(PackageAnswerTest, TakesOnlyTheRestOfTheExpectedPackage) {
  // The inner quotes belong to the value, because an HTTP entity tag is written with them.
  const std::string v1 = "\"v1\"";
  // A continuation must run from the asked byte to the last one: 900-999/1000 holds 999 - 900 + 1
  // = 100 bytes, so Content-Length 100 agrees and 99 does not.
  const std::vector<TAnswerCase> cases = {
      {"206 from the byte asked",
       206,
       {{"Content-Range", "bytes 900-999/1000"}, {"Content-Length", "100"}},
       900,
       1000,
       v1,
       TPackageAnswer::kContinuation},
      {"206 with the validator asked",
       206,
       {{"Content-Range", "bytes 900-999/1000"}, {"ETag", v1}},
       900,
       1000,
       v1,
       TPackageAnswer::kContinuation},
      {"206 at another offset",
       206,
       {{"Content-Range", "bytes 800-999/1000"}},
       900,
       1000,
       v1,
       TPackageAnswer::kWrongRange},
      {"206 of another total",
       206,
       {{"Content-Range", "bytes 900-1999/2000"}},
       900,
       1000,
       v1,
       TPackageAnswer::kWrongRange},
      {"206 that stops short",
       206,
       {{"Content-Range", "bytes 900-949/1000"}},
       900,
       1000,
       v1,
       TPackageAnswer::kWrongRange},
      {"206 of unknown total", 206, {{"Content-Range", "bytes 900-999/*"}}, 900, 1000, v1, TPackageAnswer::kWrongRange},
      {"206 without Content-Range", 206, {}, 900, 1000, v1, TPackageAnswer::kWrongRange},
      {"206 whose length is not its range",
       206,
       {{"Content-Range", "bytes 900-999/1000"}, {"Content-Length", "99"}},
       900,
       1000,
       v1,
       TPackageAnswer::kWrongRange},
      {"206 of another version",
       206,
       {{"Content-Range", "bytes 900-999/1000"}, {"ETag", "\"v2\""}},
       900,
       1000,
       v1,
       TPackageAnswer::kWrongRange},
      {"206 nobody asked for", 206, {{"Content-Range", "bytes 0-999/1000"}}, 0, 1000, "", TPackageAnswer::kWrongRange},
      {"200 instead of the rest", 200, {{"Content-Length", "1000"}}, 900, 1000, v1, TPackageAnswer::kWhole},
      {"200 of another version",
       200,
       {{"Content-Length", "1000"}, {"ETag", "\"v2\""}},
       900,
       1000,
       v1,
       TPackageAnswer::kWhole},
      {"200 of another size", 200, {{"Content-Length", "1001"}}, 0, 1000, "", TPackageAnswer::kWrongSize},
      {"200 with Content-Length 0", 200, {{"Content-Length", "0"}}, 0, 1000, "", TPackageAnswer::kWrongSize},
      {"200 read up to the close", 200, {}, 0, 1000, "", TPackageAnswer::kWhole},
      {"200 of unknown expected size", 200, {{"Content-Length", "5"}}, 0, std::nullopt, "", TPackageAnswer::kWhole},
      {"200 whose length cannot be read: left to the client",
       200,
       {{"Content-Length", "+5"}},
       0,
       1000,
       "",
       TPackageAnswer::kWhole},
  };
  for (const TAnswerCase& c : cases) {
    // Adds the row's name to a failure message, since all rows share the one assertion below.
    SCOPED_TRACE(c.name);
    // EXPECT_EQ does not stop the test, so one run reports every row that fails.
    EXPECT_EQ(JudgePackageAnswer({c.status, c.headers}, c.askedFrom, c.expectedSize, c.ifRange), c.answer);
  }
}

}  // namespace
}  // namespace corva
