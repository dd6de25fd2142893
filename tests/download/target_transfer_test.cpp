// Which failures a transfer asks again after, and which leave its download for the next
// start: named lists, asserted kind by kind.

#include "download/target_transfer.h"

#include <gtest/gtest.h>

namespace corva {
namespace {

TEST(TargetTransfer, NamesTheFailuresThatBreakOrKeepADownload) {
  struct Case {
    TFailureKind kind;
    bool breaks;
    bool keeps;
  };
  using K = TFailureKind;
  const Case cases[] = {
      {K::kUrl, false, true},
      {K::kNameLookup, false, true},
      {K::kConnect, false, true},
      {K::kSocket, true, true},
      {K::kStall, true, true},
      {K::kTlsHandshake, false, true},
      {K::kCertificate, false, true},
      {K::kTls, false, true},
      {K::kTlsCut, true, true},
      {K::kProxy, false, true},
      {K::kProxyAuth, false, true},
      {K::kHeadTimeout, false, true},
      {K::kHeadMalformed, false, true},
      {K::kHeadTooLarge, false, true},
      {K::kInterimLimit, false, true},
      {K::kRedirectLimit, false, true},
      {K::kRedirectRefused, false, true},
      {K::kStatus, false, true},
      {K::kFraming, false, true},
      {K::kClosed, true, true},
      {K::kSetting, false, false},
      {K::kReleaseTooLarge, false, false},
      {K::kReleaseMalformed, false, false},
      {K::kReleaseSignature, false, false},
      {K::kReleaseOlder, false, false},
      {K::kReleaseKeyRetired, false, false},
      {K::kReleaseExpired, false, false},
      {K::kPackageSize, false, false},
      {K::kPackageRange, false, false},
      {K::kPackageDigest, false, false},
      {K::kDiskFull, false, false},
      {K::kFile, false, false},
      {K::kCancelled, false, true},
      {K::kUnexpected, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(IsBreak(c.kind), c.breaks);
    EXPECT_EQ(KeepsDownloadAfter(c.kind), c.keeps);
  }
}

}  // namespace
}  // namespace corva
