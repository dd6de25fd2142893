#include "download/release.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/hex.h"
#include "platform/signature.h"
#include "support/signed_releases.h"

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

// Format 1: serial 0, rollout 100, nothing retired.
const TRelease kRelease{"client-2.0.zip", 183, kPackageSha256, kProgramSha256, 0, 100, std::nullopt, {}, {}};
const std::string kSigned = std::string("CorvaRelease 1\npackage client-2.0.zip\nsize 183\nsha256 ") + kPackageSha256 +
                            "\nprogram-sha256 " + kProgramSha256 + "\n";
const std::string kGood = kSigned + "signature " + kSignature + "\n";

// Format 2 (support/signed_releases.h): signed with key B, retiring key A.
using test::kKeyA;
using test::kKeyB;
const std::string kGood2 = test::kSerial6ByBRetiringA;
const std::string kSigned2 = kGood2.substr(0, kGood2.find("signature "));
const TRelease kRelease2{"client-2.0.zip",
                         3,
                         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                         "bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6",
                         6,
                         100,
                         std::nullopt,
                         {},
                         {kKeyA}};

// Format 3, made with Python's cryptography: two deltas and a retired key, signed with key C.
constexpr char kKeyC[] =
    "01b98e18441ce54114b1688a04b50dd01b31ccd09a8613a4202895288c71b2aad8436a8f6ffb4d11f8e54bd7ac880e9bbfa5176156dd68f9"
    "dceacf9ff6fa92d5";
constexpr char kSource1[] = "1b12bed5272e1bdc0c045487d55ddd8d5b4583f54127b240531e8daecae50c01";
constexpr char kSource2[] = "02916ded4692b77a422d269b9735c4829fdfac730d2b289ca8668767f386c36e";
constexpr char kPatch1[] = "a82b670254f04723edf9e988b2e865cb85559c9508e9a460f067ebc69b2e8bb1";
constexpr char kPatch2[] = "1aab1598d68fc3fe616c58adbdfd596c7e0283b7a5fe8f7fd0b6e99a5069c429";
const std::string kDelta1 = std::string("delta ") + kSource1 + " client-2.0-to-2.1.patch 1234 " + kPatch1 + "\n";
const std::string kDelta2 =
    std::string("delta ") + kSource2 + " https://cdn.example/p/client-1.9-to-2.1.patch 99 " + kPatch2 + "\n";
const std::string kSigned3 = std::string(
                                 "CorvaRelease 3\n"
                                 "package client-2.1.zip\n"
                                 "size 3\n"
                                 "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
                                 "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
                                 "serial 7\n"
                                 "rollout 100\n") +
                             kDelta1 + kDelta2 + "retire " + kKeyA + "\n";
const std::string kGood3 = kSigned3 +
                           "signature "
                           "dd425238d014b4d973ef046e837e0561d457ebcf2e643f757d7126f3fed3d78ed902d580df87e5b0d6ad1cb4"
                           "0ebaef5f6eefdf7df590ef973f70fdc363f3f085\n";
const TRelease kRelease3{"client-2.1.zip",
                         3,
                         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                         "bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6",
                         7,
                         100,
                         std::nullopt,
                         {{kSource1, "client-2.0-to-2.1.patch", 1234, kPatch1},
                          {kSource2, "https://cdn.example/p/client-1.9-to-2.1.patch", 99, kPatch2}},
                         {kKeyA}};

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
      {"another version", Replaced(kGood, "CorvaRelease 1", "CorvaRelease 3"), kKey, TReleaseFault::kMalformed},
      {"format 1 as format 2", Replaced(kGood, "CorvaRelease 1", "CorvaRelease 2"), kKey, TReleaseFault::kMalformed},
      {"format 1 with a serial", Replaced(kGood, "program-sha256", "serial 5\nprogram-sha256"), kKey,
       TReleaseFault::kMalformed},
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
      EXPECT_EQ(reading.signer, kKey);
    }
  }
}

TEST(ReadRelease, ReadsFormat2AndEachOfTwoKeys) {
  const std::string keyA(kKeyA), keyB(kKeyB);
  struct Case {
    const char* label;
    std::string file;
    std::string keys;
    TReleaseFault fault;
    std::string signer = {};
  };
  const std::string noRetire = Replaced(kGood2, "retire " + keyA + "\n", "");
  const Case cases[] = {
      {"format 2 with its key", kGood2, keyB, TReleaseFault::kNone, keyB},
      {"the signer second of two keys", kGood2, keyA + "," + keyB, TReleaseFault::kNone, keyB},
      {"the signer first of two keys", kGood2, keyB + "," + keyA, TReleaseFault::kNone, keyB},
      {"format 1 with the second of two keys", kGood, std::string(kOtherKey) + "," + kKey, TReleaseFault::kNone, kKey},
      {"neither of two keys", kGood2, keyA + "," + kKey, TReleaseFault::kBadSignature},
      {"three keys", kGood2, keyA + "," + keyB + "," + kKey, TReleaseFault::kBadKey},
      {"a key and an empty one", kGood2, keyB + ",", TReleaseFault::kBadKey},
      {"two keys with a space", kGood2, keyA + ", " + keyB, TReleaseFault::kBadKey},
      {"another serial", Replaced(kGood2, "serial 6", "serial 7"), keyB, TReleaseFault::kBadSignature},
      {"another rollout", Replaced(kGood2, "rollout 100", "rollout 10"), keyB, TReleaseFault::kBadSignature},
      {"a retire line dropped", noRetire, keyB, TReleaseFault::kBadSignature},
      {"no serial", Replaced(kGood2, "serial 6\n", ""), keyB, TReleaseFault::kMalformed},
      {"no rollout", Replaced(kGood2, "rollout 100\n", ""), keyB, TReleaseFault::kMalformed},
      {"serial and rollout swapped",
       Replaced(Replaced(kGood2, "serial 6\n", ""), "rollout 100\n", "rollout 100\nserial 6\n"), keyB,
       TReleaseFault::kMalformed},
      {"a serial that is no number", Replaced(kGood2, "serial 6", "serial six"), keyB, TReleaseFault::kMalformed},
      {"a serial with a leading zero", Replaced(kGood2, "serial 6", "serial 06"), keyB, TReleaseFault::kMalformed},
      {"a negative serial", Replaced(kGood2, "serial 6", "serial -6"), keyB, TReleaseFault::kMalformed},
      {"a serial beyond 64 bits", Replaced(kGood2, "serial 6", "serial 18446744073709551616"), keyB,
       TReleaseFault::kMalformed},
      {"an empty serial", Replaced(kGood2, "serial 6", "serial "), keyB, TReleaseFault::kMalformed},
      {"a rollout above 100", Replaced(kGood2, "rollout 100", "rollout 101"), keyB, TReleaseFault::kMalformed},
      {"a rollout with a percent sign", Replaced(kGood2, "rollout 100", "rollout 100%"), keyB,
       TReleaseFault::kMalformed},
      {"a rollout with a leading zero", Replaced(kGood2, "rollout 100", "rollout 010"), keyB,
       TReleaseFault::kMalformed},
      {"a retired key too short", Replaced(kGood2, "retire " + keyA, "retire " + keyA.substr(2)), keyB,
       TReleaseFault::kMalformed},
      {"a retired key in capitals", Replaced(kGood2, "retire 082ebaf2", "retire 082EBAF2"), keyB,
       TReleaseFault::kMalformed},
      {"a key retired twice", Replaced(kGood2, "retire " + keyA + "\n", "retire " + keyA + "\nretire " + keyA + "\n"),
       keyB, TReleaseFault::kMalformed},
      {"a retire line before the serial",
       Replaced(Replaced(kGood2, "retire " + keyA + "\n", ""), "serial 6", "retire " + keyA + "\nserial 6"), keyB,
       TReleaseFault::kMalformed},
      {"an unknown line", Replaced(kGood2, "rollout 100\n", "rollout 100\nchannel beta\n"), keyB,
       TReleaseFault::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TReleaseReading reading = ReadRelease(c.file, c.keys);
    EXPECT_EQ(reading.fault, c.fault);
    if (c.fault == TReleaseFault::kNone) {
      EXPECT_EQ(reading.signer, c.signer);
    }
  }
  EXPECT_EQ(ReadRelease(kGood2, keyB).release, kRelease2);
  EXPECT_EQ(ReadRelease(kGood, kKey).release, kRelease);  // serial 0, rollout 100, nothing retired
}

// Format 3: an optional expires line after the rollout, signed with the rest.
TEST(ReadRelease, ReadsFormat3AndItsExpiry) {
  const std::string keyC(test::kKeyC);
  const std::string& expiring = test::kSerial8ExpiresIn2100ByC;
  struct Case {
    const char* label;
    std::string file;
    TReleaseFault fault;
    std::optional<std::uint64_t> expires = std::nullopt;
  };
  const Case cases[] = {
      {"expiring in 2100", expiring, TReleaseFault::kNone, 4102444800},
      {"expired in 2000", test::kSerial8ExpiredIn2000ByC, TReleaseFault::kNone, 946684800},
      {"format 3 without an expiry", test::kSerial8Format3ByC, TReleaseFault::kNone},
      {"another expiry", Replaced(expiring, "expires 4102444800", "expires 4102444801"), TReleaseFault::kBadSignature},
      {"the expiry dropped", Replaced(expiring, "expires 4102444800\n", ""), TReleaseFault::kBadSignature},
      {"format 3 as format 2", Replaced(expiring, "CorvaRelease 3", "CorvaRelease 2"), TReleaseFault::kMalformed},
      {"an expiry that is no number", Replaced(expiring, "expires 4102444800", "expires 2100-01-01"),
       TReleaseFault::kMalformed},
      {"an expiry with a leading zero", Replaced(expiring, "expires 4102444800", "expires 04102444800"),
       TReleaseFault::kMalformed},
      {"a negative expiry", Replaced(expiring, "expires 4102444800", "expires -1"), TReleaseFault::kMalformed},
      {"an expiry beyond 64 bits", Replaced(expiring, "expires 4102444800", "expires 18446744073709551616"),
       TReleaseFault::kMalformed},
      {"an empty expiry", Replaced(expiring, "expires 4102444800", "expires "), TReleaseFault::kMalformed},
      {"the expiry twice", Replaced(expiring, "expires 4102444800\n", "expires 4102444800\nexpires 4102444800\n"),
       TReleaseFault::kMalformed},
      {"the expiry before the rollout",
       Replaced(Replaced(expiring, "expires 4102444800\n", ""), "rollout 100\n", "expires 4102444800\nrollout 100\n"),
       TReleaseFault::kMalformed},
      {"the expiry after a retire line",
       Replaced(expiring, "expires 4102444800\n", "retire " + std::string(kKeyA) + "\nexpires 4102444800\n"),
       TReleaseFault::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TReleaseReading reading = ReadRelease(c.file, keyC);
    EXPECT_EQ(reading.fault, c.fault);
    if (c.fault == TReleaseFault::kNone) {
      EXPECT_EQ(reading.release.serial, 8u);
      EXPECT_EQ(reading.release.expires, c.expires);
    }
  }
  // Written back as signed; one without an expiry as format 2, which older launchers read.
  const TRelease release = *ReadReleaseFieldsUnchecked(expiring);
  EXPECT_EQ(ReleaseSignedPart(release), expiring.substr(0, expiring.find("signature ")));
  TRelease never = release;
  never.expires.reset();
  EXPECT_EQ(ReleaseSignedPart(never).substr(0, 15), "CorvaRelease 2\n");
}

TEST(ReadRelease, ReadsFormat3WithItsDeltas) {
  const std::string keyA(kKeyA), keyC(kKeyC);
  struct Case {
    const char* label;
    std::string file;
    TReleaseFault fault;
  };
  const std::string patchName = "client-2.0-to-2.1.patch";
  const Case cases[] = {
      {"format 3 with its key", kGood3, TReleaseFault::kNone},
      {"a delta dropped", Replaced(kGood3, kDelta2, ""), TReleaseFault::kBadSignature},
      {"another patch digest", Replaced(kGood3, kPatch1, kPatch2), TReleaseFault::kBadSignature},
      {"another patch size", Replaced(kGood3, " 1234 ", " 1235 "), TReleaseFault::kBadSignature},
      {"format 3 as format 2", Replaced(kGood3, "CorvaRelease 3", "CorvaRelease 2"), TReleaseFault::kMalformed},
      {"one source twice", Replaced(kGood3, kSource2, kSource1), TReleaseFault::kMalformed},
      {"a delta after a retire line", Replaced(Replaced(kGood3, kDelta2, ""), "retire " + keyA + "\n",
                                                "retire " + keyA + "\n" + kDelta2),
       TReleaseFault::kMalformed},
      {"a delta before the rollout", Replaced(Replaced(kGood3, kDelta1, ""), "rollout 100\n", kDelta1 + "rollout 100\n"),
       TReleaseFault::kMalformed},
      {"a delta without its digest", Replaced(kGood3, std::string(" ") + kPatch1, ""), TReleaseFault::kMalformed},
      {"a delta with a fifth field", Replaced(kGood3, kPatch1, std::string(kPatch1) + " x"), TReleaseFault::kMalformed},
      {"two spaces in a delta", Replaced(kGood3, " 1234 ", "  1234 "), TReleaseFault::kMalformed},
      {"a source in capitals", Replaced(kGood3, kSource1, Upper(kSource1)), TReleaseFault::kMalformed},
      {"a source too short", Replaced(kGood3, kSource1, std::string(kSource1).substr(1)), TReleaseFault::kMalformed},
      {"a patch size that is no number", Replaced(kGood3, " 1234 ", " 12a4 "), TReleaseFault::kMalformed},
      {"a patch size with a leading zero", Replaced(kGood3, " 1234 ", " 01234 "), TReleaseFault::kMalformed},
      {"a patch size beyond 64 bits", Replaced(kGood3, " 1234 ", " 18446744073709551616 "), TReleaseFault::kMalformed},
      {"a patch name with a control character", Replaced(kGood3, patchName, "client\x7f.patch"),
       TReleaseFault::kMalformed},
      {"an empty delta", Replaced(kGood3, kDelta1, "delta \n"), TReleaseFault::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReadRelease(c.file, keyC).fault, c.fault);
  }
  const TReleaseReading reading = ReadRelease(kGood3, keyA + "," + keyC);
  EXPECT_EQ(reading.release, kRelease3);
  EXPECT_EQ(reading.signer, keyC);
  EXPECT_EQ(ReadRelease(Replaced(kGood3, kDelta1 + kDelta2, ""), keyC).fault, TReleaseFault::kBadSignature);
}

TEST(ReadRelease, FindsTheDeltaFromAProgram) {
  EXPECT_EQ(DeltaFrom(kRelease3, kSource1), &kRelease3.deltas[0]);
  EXPECT_EQ(DeltaFrom(kRelease3, Upper(kSource2)), &kRelease3.deltas[1]);
  EXPECT_EQ(DeltaFrom(kRelease3, kPatch1), nullptr);
  EXPECT_EQ(DeltaFrom(kRelease3, ""), nullptr);
  EXPECT_EQ(DeltaFrom(kRelease2, kSource1), nullptr);
}

TEST(ReadRelease, WritesWhatItReads) {
  EXPECT_EQ(ReleaseSignedPart(kRelease3), kSigned3);
  EXPECT_EQ(ReadReleaseFieldsUnchecked(kGood3), kRelease3);
  EXPECT_EQ(ReleaseSignedPart(kRelease2), kSigned2);
  EXPECT_EQ(ReadReleaseFieldsUnchecked(kGood2), kRelease2);
  EXPECT_EQ(ReadReleaseFieldsUnchecked(kGood), kRelease);
  EXPECT_EQ(ReadReleaseFieldsUnchecked(kSigned2), std::nullopt);
}

TEST(ParsePublicKeys, TakesOneOrTwoKeys) {
  const std::string key(kKey), upper = Upper(kKey);
  EXPECT_EQ(ParsePublicKeys(key), std::vector<std::string>{key});
  EXPECT_EQ(ParsePublicKeys(upper + "," + kKeyA), (std::vector<std::string>{key, kKeyA}));
  EXPECT_EQ(ParsePublicKeys(""), std::nullopt);
  EXPECT_EQ(ParsePublicKeys(key + ","), std::nullopt);
  EXPECT_EQ(ParsePublicKeys("," + key), std::nullopt);
  EXPECT_EQ(ParsePublicKeys(key + ";" + kKeyA), std::nullopt);
}

// Any other point off the curve: tests/platform/posix/signature_posix_test.cpp (Wine's CNG
// imports such keys; Windows validates them).
TEST(IsP256PublicKey, TakesKeysOnly) {
  EXPECT_TRUE(IsP256PublicKey(*HexDecode(kKey)));
  EXPECT_TRUE(IsP256PublicKey(*HexDecode(kKeyB)));
  EXPECT_FALSE(IsP256PublicKey(std::string(64, '\0')));
  EXPECT_FALSE(IsP256PublicKey(HexDecode(kKey)->substr(1)));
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
