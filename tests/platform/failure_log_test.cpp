// A failure as the log says it: one stable word per kind, and only the details that may
// stand in a log.

#include "platform/failure_log.h"

#include <gtest/gtest.h>

#include <string>

namespace corva {
namespace {

// Every kind, from the first to the last of the list.
constexpr int kKindCount = static_cast<int>(TFailureKind::kUnexpected) + 1;

// Walks the numeric values of the enumeration, so a kind added before kUnexpected is covered
// without a change here. That holds only while kUnexpected stays the last enumerator and the
// values run on without gaps.
TEST(FailureLog, GivesEveryKindAStableWord) {
  // A word of lower-case letters and hyphens for every kind; "unexpected" for that kind only.
  for (int kind = 0; kind < kKindCount; ++kind) {
    const std::string_view word = FailureWord(static_cast<TFailureKind>(kind));
    SCOPED_TRACE(std::string(word));
    EXPECT_FALSE(word.empty());
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos);
    // Compares two truths, so it fails both ways: when kUnexpected has another word, and when some
    // other kind comes out as "unexpected", as one without a word of its own might.
    EXPECT_EQ(word == "unexpected", kind == static_cast<int>(TFailureKind::kUnexpected));
  }
  // Pins the exact words, so that a rename cannot pass unseen by whoever searches logs for them.
  // Words need not be unique: kTlsHandshake and kTlsCut share "tls", kStall and kHeadTimeout share
  // "stall", and a release that is too large is logged as "release-malformed".
  const struct {
    TFailureKind kind;
    const char* word;
  } cases[] = {
      {TFailureKind::kStatus, "status"},
      {TFailureKind::kCertificate, "certificate"},
      {TFailureKind::kTlsHandshake, "tls"},
      {TFailureKind::kTlsCut, "tls"},
      {TFailureKind::kNameLookup, "name-lookup"},
      {TFailureKind::kConnect, "connect"},
      {TFailureKind::kStall, "stall"},
      {TFailureKind::kHeadTimeout, "stall"},
      {TFailureKind::kProxy, "proxy"},
      {TFailureKind::kProxyAuth, "proxy-auth"},
      {TFailureKind::kRedirectRefused, "redirect"},
      {TFailureKind::kFraming, "framing"},
      {TFailureKind::kPackageDigest, "digest"},
      {TFailureKind::kPackageSize, "size"},
      {TFailureKind::kReleaseMalformed, "release-malformed"},
      {TFailureKind::kReleaseTooLarge, "release-malformed"},
      {TFailureKind::kReleaseSignature, "release-signature"},
      {TFailureKind::kReleaseOlder, "release-older"},
      {TFailureKind::kReleaseKeyRetired, "release-key-retired"},
      {TFailureKind::kReleaseExpired, "release-expired"},
      {TFailureKind::kPackageRange, "range"},
      {TFailureKind::kPatchHeader, "patch-header"},
      {TFailureKind::kPatchControl, "patch-control"},
      {TFailureKind::kPatchOverrun, "patch-overrun"},
      {TFailureKind::kPatchSeek, "patch-seek"},
      {TFailureKind::kPatchCut, "patch-cut"},
      {TFailureKind::kPatchCorrupt, "patch-corrupt"},
      {TFailureKind::kPatchTrailing, "patch-trailing"},
      {TFailureKind::kRebuiltDigest, "rebuilt-digest"},
      {TFailureKind::kDiskFull, "disk-full"},
      {TFailureKind::kFile, "file"},
      {TFailureKind::kCancelled, "cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureWord(c.kind), c.word);
}

// Checks the whole line, thus also the order of its fields: kind, then code or status, then error,
// host and text. A field with nothing to say is left out altogether, not written empty.
TEST(FailureLog, SaysWhatIsKnownAndNothingThatMayHoldASecret) {
  const struct {
    const char* name;
    // The arguments are the kind, the message, the system code and the HTTP status. A code of 0
    // gives no code field. The small code 112 is written in decimal, the SSPI status 0x80090325 in
    // hex.
    TFailure failure;
    const char* host;
    // The system's own words for the code, which become the error field; an empty text gives no
    // such field.
    const char* systemText;
    const char* expected;
  } cases[] = {
      {"a status", TFailure(TFailureKind::kStatus, "HTTP status 404", 0, 404), "pkg.example", "",
       "failure kind=status status=404 host=pkg.example"},
      {"a proxy asking for credentials", TFailure(TFailureKind::kProxyAuth, "the proxy asks", 0, 407), "pkg.example",
       "", "failure kind=proxy-auth status=407 host=pkg.example"},
      {"an SSPI status in hex", TFailure(TFailureKind::kCertificate, "untrusted", 0x80090325u), "pkg.example",
       "The certificate chain was issued by an authority that is not trusted",
       "failure kind=certificate code=0x80090325 error=\"The certificate chain was issued by an authority that is not "
       "trusted\" host=pkg.example"},
      {"a full disk, with the worker's own message",
       TFailure(TFailureKind::kDiskFull, "write: There is not enough space on the disk", 112), "", "Disk full",
       "failure kind=disk-full code=112 error=\"Disk full\" text=\"write: There is not enough space on the disk\""},
      {"the transfer's message may quote the URL: left out",
       TFailure(TFailureKind::kUrl, "not a URL: http//pkg.example/a?token=secret"), "", "", "failure kind=url"},
      {"a proxy setting may hold a password: left out",
       TFailure(TFailureKind::kProxy, "proxy setting cannot be read: user:pw@proxy"), "", "", "failure kind=proxy"},
      {"a release by another key", TFailure(TFailureKind::kReleaseSignature, "release file refused"), "pkg.example", "",
       "failure kind=release-signature host=pkg.example text=\"release file refused\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure's message is offered in every row, and the kind decides whether it becomes the
    // text field. It does for the full disk and the refused release, but not for the URL and proxy
    // kinds, whose messages may carry a token or a password. A kind newly allowed to show its text
    // needs a look at what its messages can quote.
    EXPECT_EQ(FailureEvent(c.failure, c.host, c.systemText, c.failure.what()).Text(), c.expected);
  }
}

}  // namespace
}  // namespace corva
