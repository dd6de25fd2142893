#include "download/release.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/signature.h"

namespace corva {
namespace {

// A key pair made once for these tests by corva_pack keygen, and a release file that
// corva_pack release signed with its private half. The same bytes are verified by OpenSSL
// on the host and by CNG under Wine.
constexpr char kKey[] =
    "5d1c49bad2a5ac3c117f574a2baced8388c6636850de667e274072bc98bf419d4e190563d9ce9675f1d38a02e45c291ee9dfeb11f8fa52d260"
    "4679b00f018116";
constexpr char kOtherKey[] =
    "32a72d35a5f3d82ec89b0deaaf2e7ff00ee7ae02e46c05d48035d341b04dd48f8faab2f555e0a6d402f4fba7e796e3e3e5f059fe67ccf6ff2c"
    "e9b6a802a3d710";
constexpr char kPackageSha256[] = "62130a0f84749694b2a8485255bb781e17b5bc621b391edf4189a98dd4a7f8a6";
constexpr char kProgramSha256[] = "02e599c97d2bc3ffcf41cdb3c17b4934640641bfac2011800a444537ba2053f8";
constexpr char kSignature[] =
    "a9cb14e70715c0b642313614b3212c1ed46f5bce0f8c01ae68f26501907dfea72b347813d5777d0dabe1bf551394a7706dc20808f5e1f9f6ce"
    "c290e7d85346f7";

const TRelease kRelease{"client-2.0.zip", 183, kPackageSha256, kProgramSha256};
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
      {"another size", Replaced(kGood, "size 183", "size 184"), kKey, TReleaseFault::kBadSignature},
      {"another package", Replaced(kGood, "client-2.0", "client-1.0"), kKey, TReleaseFault::kBadSignature},
      {"another program", Replaced(kGood, kProgramSha256, kPackageSha256), kKey, TReleaseFault::kBadSignature},
      {"signature changed", Replaced(kGood, "a9cb14", "a9cb15"), kKey, TReleaseFault::kBadSignature},
      {"truncated", kGood.substr(0, kGood.size() - 10), kKey, TReleaseFault::kMalformed},
      {"without its last line end", kGood.substr(0, kGood.size() - 1), kKey, TReleaseFault::kMalformed},
      {"no signature", kSigned, kKey, TReleaseFault::kMalformed},
      {"empty", "", kKey, TReleaseFault::kMalformed},
      {"CR LF line ends", Replaced(kGood, "\n", "\r\n"), kKey, TReleaseFault::kMalformed},
      {"another version", Replaced(kGood, "CorvaRelease 1", "CorvaRelease 2"), kKey, TReleaseFault::kMalformed},
      {"fields out of order", Replaced(Replaced(kGood, "size 183\n", ""), "program-sha256", "size 183\nprogram-sha256"),
       kKey, TReleaseFault::kMalformed},
      {"a field twice", Replaced(kGood, "size 183\n", "size 183\nsize 183\n"), kKey, TReleaseFault::kMalformed},
      {"a size that is no number", Replaced(kGood, "size 183", "size 1a3"), kKey, TReleaseFault::kMalformed},
      {"a size beyond 64 bits", Replaced(kGood, "size 183", "size 99999999999999999999"), kKey,
       TReleaseFault::kMalformed},
      {"a digest too short", Replaced(kGood, kPackageSha256, "62130a"), kKey, TReleaseFault::kMalformed},
      {"a digest in capitals", Replaced(kGood, "62130a0f", "62130A0F"), kKey, TReleaseFault::kMalformed},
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
