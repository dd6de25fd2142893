#include "download/release.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/signature.h"

namespace corva {
namespace {

// A key pair made once for these tests, and a release file signed with its private half.
// The same bytes are verified by OpenSSL on the host and by CNG under Wine.
constexpr char kKey[] =
    "25fe10fd73eb0a4dbea78100e06f6c649a8a22f2347f77e94e0f13f54bcdb5b3c6512e7f24cd0d2d379905dc0493722007f5b90b4a045db438"
    "6"
    "7bb648af6938a";
constexpr char kOtherKey[] =
    "2fbac4bff7af2da8c1fc2e7ff4a88eae227cc2f7ce2423bc9e45f24c3e32e62536888888763d7c43fa57e6e9a55d51ae3be1aa40b23d22922e"
    "2b5"
    "6ed57b293a3";
constexpr char kPackageSha256[] = "bc4a71180870f7945155fbb02f4b0a2e3faa2a62d6d31b7039013055ed19869a";
constexpr char kProgramSha256[] = "1310ca2c8932dbd118668bd97442558a3e1f546b5e15c69699dfbd6024f548d8";
constexpr char kSignature[] =
    "cf474535dc900cbc6eb9b627574db9f45eb4077a0d193967ad3c03a85cddb27d176ddb33fc55a0d6c45589e84f8f84e37e074352af4a99390c"
    "e6a"
    "e98f9710920";

const TRelease kRelease{"client-2.0.zip", 1234, kPackageSha256, kProgramSha256};
const std::string kSigned = ReleaseSignedPart(kRelease);
const std::string kGood = kSigned + "signature " + kSignature + "\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

TEST(ReadRelease, AcceptsOnlyAWellFormedFileSignedWithTheKey) {
  struct Case {
    const char* label;
    std::string file;
    std::string key;
    TReleaseFault fault;
  };
  const Case cases[] = {
      {"good", kGood, kKey, TReleaseFault::kNone},
      {"the key in capitals", kGood, Upper(kKey), TReleaseFault::kNone},
      {"signed with another key", kGood, kOtherKey, TReleaseFault::kBadSignature},
      {"another size", Replaced(kGood, "size 1234", "size 1235"), kKey, TReleaseFault::kBadSignature},
      {"another package", Replaced(kGood, "client-2.0", "client-1.0"), kKey, TReleaseFault::kBadSignature},
      {"another program", Replaced(kGood, kProgramSha256, kPackageSha256), kKey, TReleaseFault::kBadSignature},
      {"signature changed", Replaced(kGood, "cf4745", "cf4746"), kKey, TReleaseFault::kBadSignature},
      {"truncated", kGood.substr(0, kGood.size() - 10), kKey, TReleaseFault::kMalformed},
      {"without its last line end", kGood.substr(0, kGood.size() - 1), kKey, TReleaseFault::kMalformed},
      {"no signature", kSigned, kKey, TReleaseFault::kMalformed},
      {"empty", "", kKey, TReleaseFault::kMalformed},
      {"CR LF line ends", Replaced(kGood, "\n", "\r\n"), kKey, TReleaseFault::kMalformed},
      {"another version", Replaced(kGood, "CorvaRelease 1", "CorvaRelease 2"), kKey, TReleaseFault::kMalformed},
      {"fields out of order",
       Replaced(Replaced(kGood, "size 1234\n", ""), "program-sha256", "size 1234\nprogram-sha256"), kKey,
       TReleaseFault::kMalformed},
      {"a field twice", Replaced(kGood, "size 1234\n", "size 1234\nsize 1234\n"), kKey, TReleaseFault::kMalformed},
      {"a size that is no number", Replaced(kGood, "size 1234", "size 12a4"), kKey, TReleaseFault::kMalformed},
      {"a size beyond 64 bits", Replaced(kGood, "size 1234", "size 99999999999999999999"), kKey,
       TReleaseFault::kMalformed},
      {"a digest too short", Replaced(kGood, kPackageSha256, "bc4a71"), kKey, TReleaseFault::kMalformed},
      {"a digest in capitals", Replaced(kGood, "bc4a71", "BC4A71"), kKey, TReleaseFault::kMalformed},
      {"a package name with a space", Replaced(kGood, "client-2.0.zip", "client 2.0.zip"), kKey,
       TReleaseFault::kMalformed},
      {"too large", kGood + std::string(kMaxReleaseFileSize, '#'), kKey, TReleaseFault::kTooLarge},
      {"a key that is no key", kGood, std::string(128, 'g'), TReleaseFault::kBadKey},
      {"a key too short", kGood, std::string(kKey).substr(0, 126), TReleaseFault::kBadKey},
      {"a key that is no point of the curve", kGood, std::string(128, '0'), TReleaseFault::kBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TReleaseReading reading = ReadRelease(c.file, c.key);
    EXPECT_EQ(reading.fault, c.fault);
    if (c.fault == TReleaseFault::kNone) {
      EXPECT_EQ(reading.release, kRelease);
    }
  }
}

TEST(PackageUrl, ResolvesThePackageAgainstTheReleaseFile) {
  struct Case {
    const char* label;
    const char* release;
    const char* package;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"a file name beside the release", "https://cdn.example/site/release.txt", "client-2.0.zip",
       "https://cdn.example/site/client-2.0.zip"},
      {"a file name with a port", "http://127.0.0.1:8080/r/release", "c.zip", "http://127.0.0.1:8080/r/c.zip"},
      {"a path below", "http://h/site/release", "old/c.zip", "http://h/site/old/c.zip"},
      {"an absolute path", "http://h/site/release", "/pkg/c.zip", "http://h/pkg/c.zip"},
      {"an absolute https URL", "http://h/site/release", "https://other/c.zip", "https://other/c.zip"},
      {"from https to http", "https://h/site/release", "http://other/c.zip", std::nullopt},
      {"a scheme-relative URL keeps https", "https://h/r", "//other/c.zip", "https://other/c.zip"},
      {"another scheme", "http://h/r", "ftp://other/c.zip", std::nullopt},
      {"a file URL", "http://h/r", "file:///C:/c.zip", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PackageUrl(c.release, c.package), c.url);
  }
}

}  // namespace
}  // namespace corva
