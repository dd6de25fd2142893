// Which failures a transfer asks again after, and which leave its download for the next
// start: named lists, asserted kind by kind; the share of the bar a patch's rebuild fills.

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

// A patch's rebuild fills the bar's second half, never 100 (that is the report of a
// program in place).
TEST(TargetTransfer, TheRebuildFillsTheBarAfterThePatch) {
  struct Case {
    std::uint64_t written;
    std::uint64_t newSize;
    int percent;
  };
  const Case cases[] = {
      {0, 1000, 50},    {500, 1000, 74}, {999, 1000, 98}, {1000, 1000, 99},
      {2000, 1000, 99}, {0, 0, 50},      {1, 1, 99},      {1ull << 40, 1ull << 41, 74},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.written) + " of " + std::to_string(c.newSize));
    EXPECT_EQ(RebuildPercent(c.written, c.newSize), c.percent);
  }
}

}  // namespace
}  // namespace corva
