// The kept download's record, read over bytes: every form it may not take is refused.

#include "install/partial_download.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corva {
namespace {

// Exactly 64 lower-case hex digits. The "digest short" case drops the first one to get 63, and
// "digest not hex" keeps the length at 64 so that only the characters are wrong.
const std::string kDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The validator carries its own double quotes, as an HTTP entity tag does, so the round trip also
// proves that quotes survive.
const TPartialRecord kRecord{"https://updates.example.com/client-2.0.zip", 104857600, kDigest, "\"v1\""};

// An empty `record` means that the bytes must be refused.
struct TRecordCase {
  const char* name;
  std::string bytes;
  std::optional<TPartialRecord> record;
};

// Writes the five lines by hand instead of through FormatPartialRecord, so that a case can hold
// values no real record has. The size is text for the same reason: "+3" or twenty digits would not
// fit a number. The last line ends with a newline too.
std::string Record(const std::string& url, const std::string& size, const std::string& sha256,
                   const std::string& validator) {
  return "CorvaPartial 1\nurl " + url + "\nsize " + size + "\nsha256 " + sha256 + "\nvalidator " + validator + "\n";
}

TEST(PartialDownloadTest, ReadsTheRecordOverBytes) {
  const std::string url = kRecord.url;
  // Comes from the writer itself, so the first case is a round trip, and the cases built from it
  // by cutting or adding differ from a valid record only there.
  const std::string good = FormatPartialRecord(kRecord);
  // The size limit is held from both sides: 9223372036854775807 (2^63 - 1) is read, one more is
  // refused. Twenty nines pass even the unsigned 64-bit range, so a reader that let the sum wrap
  // would be caught.
  const std::vector<TRecordCase> cases = {
      {"as written", good, kRecord},
      {"a date for validator", Record(url, "3", kDigest, "Wed, 21 Oct 2015 07:28:00 GMT"),
       TPartialRecord{url, 3, kDigest, "Wed, 21 Oct 2015 07:28:00 GMT"}},
      {"largest size", Record(url, "9223372036854775807", kDigest, "v"),
       TPartialRecord{url, 9223372036854775807u, kDigest, "v"}},
      {"empty", "", std::nullopt},
      {"other header", "CorvaPartial 2" + good.substr(good.find('\n')), std::nullopt},
      {"cut short", good.substr(0, good.size() - 1), std::nullopt},
      {"a line more", good + "x\n", std::nullopt},
      {"CR LF lines", Record(url, "3", kDigest, "v\r"), std::nullopt},
      {"lines out of order", "CorvaPartial 1\nsize 3\nurl " + url + "\nsha256 " + kDigest + "\nvalidator v\n",
       std::nullopt},
      {"size 0", Record(url, "0", kDigest, "v"), std::nullopt},
      {"size with a sign", Record(url, "+3", kDigest, "v"), std::nullopt},
      {"size beyond 63 bits", Record(url, "9223372036854775808", kDigest, "v"), std::nullopt},
      {"size of 20 digits", Record(url, "99999999999999999999", kDigest, "v"), std::nullopt},
      {"digest not hex", Record(url, "3", std::string(64, 'g'), "v"), std::nullopt},
      {"digest short", Record(url, "3", kDigest.substr(1), "v"), std::nullopt},
      {"no validator", Record(url, "3", kDigest, ""), std::nullopt},
      {"validator too long", Record(url, "3", kDigest, std::string(257, 'v')), std::nullopt},
      {"control character in the URL", Record("http://h/\x01", "3", kDigest, "v"), std::nullopt},
      {"empty URL", Record("", "3", kDigest, "v"), std::nullopt},
      {"URL too long", Record("http://h/" + std::string(2048, 'a'), "3", kDigest, "v"), std::nullopt},
      {"larger than any record", good + std::string(kMaxPartialRecordSize, 'x'), std::nullopt},
      {"NUL inside", Record(url, "3", kDigest, std::string("v\0w", 3)), std::nullopt},
  };
  for (const TRecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsePartialRecord(c.bytes), c.record);
  }
}

}  // namespace
}  // namespace corva
