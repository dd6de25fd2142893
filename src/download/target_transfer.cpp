#include "download/target_transfer.h"

#include <algorithm>
#include <limits>

#include "download/package_answer.h"
#include "platform/ascii.h"
#include "platform/file_failure.h"

namespace corva {
namespace {

constexpr TFailureKind kBreaks[] = {TFailureKind::kSocket, TFailureKind::kStall, TFailureKind::kClosed,
                                    TFailureKind::kTlsCut};

// Every kind the transfer itself can fail with (platform/failure.h), and the user's cancel.
constexpr TFailureKind kKeepingDownload[] = {
    TFailureKind::kUrl,
    TFailureKind::kNameLookup,
    TFailureKind::kConnect,
    TFailureKind::kSocket,
    TFailureKind::kStall,
    TFailureKind::kTlsHandshake,
    TFailureKind::kCertificate,
    TFailureKind::kTls,
    TFailureKind::kTlsCut,
    TFailureKind::kProxy,
    TFailureKind::kProxyAuth,
    TFailureKind::kHeadTimeout,
    TFailureKind::kHeadMalformed,
    TFailureKind::kHeadTooLarge,
    TFailureKind::kInterimLimit,
    TFailureKind::kRedirectLimit,
    TFailureKind::kRedirectRefused,
    TFailureKind::kStatus,
    TFailureKind::kFraming,
    TFailureKind::kClosed,
    TFailureKind::kCancelled,
};

template <std::size_t N>
bool IsOneOf(TFailureKind kind, const TFailureKind (&kinds)[N]) {
  return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

}  // namespace

bool IsBreak(TFailureKind kind) { return IsOneOf(kind, kBreaks); }

bool KeepsDownloadAfter(TFailureKind kind) { return IsOneOf(kind, kKeepingDownload); }

std::uint8_t RebuildPercent(std::uint64_t written, std::uint64_t newSize) {
  if (newSize == 0) return kPatchDownloadShare;
  const std::uint64_t share = std::min(written, newSize) * (99 - kPatchDownloadShare) / newSize;
  return static_cast<std::uint8_t>(kPatchDownloadShare + share);
}

TTargetTransfer::TTargetTransfer(TTarget target, fs::FileSystem& fileSystem, const TInstallFiles& files)
    : FTarget(std::move(target)), FFileSystem(fileSystem), FFiles(files), FExpectedSize(FTarget.size) {
  if (!FTarget.sha256.empty()) FBodyHash = std::make_unique<Sha256>();
}

void TTargetTransfer::Run(http::THttpClient& http, const bool& cancelled) {
  OpenDownloadFile();
  for (int continuations = 0;;) {
    const std::uint64_t before = FBodySize;
    FRange.reset();
    if (Continuable() && FBodySize > 0) FRange = http::TRangeRequest{static_cast<std::int64_t>(FBodySize), FValidator};
    FContinuedFrom = 0;
    try {
      http.Get(FTarget.url, *this, {FRange});
      // A body read up to the close ends where the connection broke.
      if (!Continuable() || cancelled || FBodySize == *FExpectedSize) return;
      throw TFailure(TFailureKind::kClosed, "connection closed before the package's size");
    } catch (const TFailure& failure) {
      if (FRange && failure.Kind() == TFailureKind::kStatus && failure.HttpStatus() == 416) {
        // Nothing is left to send from there: either the kept bytes are the package, or
        // they are not this package's.
        if (FBodySize == *FExpectedSize && BodyDigest() == LowerAscii(FTarget.sha256)) return;
        StartFileAgain();
        continue;
      }
      if (!Continuable() || cancelled || !IsBreak(failure.Kind()) || FBodySize == before ||
          continuations == kMaxContinuations)
        throw;
      ++continuations;
    }
  }
}

void TTargetTransfer::OpenDownloadFile() {
  FDownloadOpened = true;
  if (FBodyHash) {
    const auto record = ReadPartialRecord(FFileSystem, FFiles);
    if (record && record->url == FTarget.url && EqualsIgnoringAsciiCase(record->sha256, FTarget.sha256) &&
        (!FExpectedSize || *FExpectedSize == record->size) && ContinueKeptDownload(*record))
      return;
  }
  RemoveTemporaryDownload(FFileSystem, FFiles);
  // No folder, or the file held by another program, fails the download like any other
  // failure: the window must not wait for a report that never comes.
  FStream = FFileSystem.CreateForWriting(FFiles.FTempFile);
  if (!FStream) ThrowFileFailure(FFileSystem, "create " + FFiles.FTempFile);
}

// The kept bytes are hashed from the file before anything is added to them.
bool TTargetTransfer::ContinueKeptDownload(const TPartialRecord& record) {
  const auto keptSize = KeptPartialSize(FFileSystem, FFiles, record);
  if (!keptSize || *keptSize == 0) return false;
  try {
    const auto kept = FFileSystem.OpenForReading(FFiles.FTempFile);
    if (!kept || UpdateWithAllOf(*FBodyHash, *kept) != *keptSize) throw ReadError("kept download changed");
  } catch (const ReadError&) {
    FBodyHash = std::make_unique<Sha256>();
    return false;
  }
  FStream = FFileSystem.OpenToContinue(FFiles.FTempFile);
  if (!FStream) {
    FBodyHash = std::make_unique<Sha256>();
    return false;
  }
  FBodySize = *keptSize;
  FExpectedSize = record.size;
  FValidator = record.validator;
  return true;
}

void TTargetTransfer::StartFileAgain() {
  FStream.reset();
  FStream = FFileSystem.CreateForWriting(FFiles.FTempFile);
  if (!FStream) ThrowFileFailure(FFileSystem, "create " + FFiles.FTempFile);
  FBodyHash = std::make_unique<Sha256>();
  FBodyDigest.clear();
  FBodySize = 0;
}

// The record names what the temporary download holds now; without a validator nothing
// would tell the next start that the server still has the same package: no record.
void TTargetTransfer::KeepRecordCurrent() {
  if (!FExpectedSize || FValidator.empty() ||
      !WritePartialRecord(FFileSystem, FFiles, {FTarget.url, *FExpectedSize, LowerAscii(FTarget.sha256), FValidator}))
    FFileSystem.RemoveFile(FFiles.PartialRecord());
}

const std::string& TTargetTransfer::BodyDigest() {
  if (FBodyDigest.empty()) FBodyDigest = FBodyHash->HexDigest();
  return FBodyDigest;
}

void TTargetTransfer::Begin(const http::TResponseHead& head) {
  if (!FBodyHash) return;
  const std::int64_t askedFrom = FRange ? FRange->from : 0;
  switch (JudgePackageAnswer(head, askedFrom, FExpectedSize, FRange ? FRange->ifRange : "")) {
    case TPackageAnswer::kWrongRange:
      throw TFailure(TFailureKind::kPackageRange, "the partial answer does not continue the package");
    case TPackageAnswer::kWrongSize:
      throw TFailure(TFailureKind::kPackageSize, "Content-Length differs from the package's size");
    case TPackageAnswer::kContinuation:
      FContinuedFrom = FBodySize;
      break;
    case TPackageAnswer::kWhole: {
      if (FBodySize > 0) StartFileAgain();
      const http::TBodyFraming framing = http::BodyFramingOf(head);
      if (!FExpectedSize && framing.kind == http::TBodyKind::kLength)
        FExpectedSize = static_cast<std::uint64_t>(framing.length);
      FValidator = http::ValidatorOf(head);
      KeepRecordCurrent();
      break;
    }
  }
}

void TTargetTransfer::Write(const char* data, std::size_t size) {
  // Nothing past the expected size reaches the disk.
  if (FExpectedSize && size > *FExpectedSize - FBodySize)
    throw TFailure(TFailureKind::kPackageSize, "package body runs past its size");
  if (!FStream->Write(reinterpret_cast<const std::uint8_t*>(data), size)) ThrowFileFailure(FFileSystem, "write");
  FBodySize += size;
  if (FBodyHash) FBodyHash->Update(data, size);
}

std::uint8_t TTargetTransfer::BeginBody(std::int32_t announcedSize) {
  FWorkCountMax = announcedSize;
  FPercent = 0;
  // A continued body counts on from the kept bytes (the bar does not go back), within the
  // package's size, unless that size is beyond 31 bits like any announced size.
  if (FContinuedFrom > 0) {
    const bool fits = *FExpectedSize <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    FWorkCountMax = fits ? static_cast<std::int32_t>(*FExpectedSize) : 0;
    if (fits) FPercent = static_cast<std::uint8_t>(std::min<std::uint64_t>(FContinuedFrom * 100 / *FExpectedSize, 99));
  }
  return Shown(FPercent);
}

std::uint8_t TTargetTransfer::PercentAt(std::int64_t count) {
  if (FWorkCountMax != 0) {
    const std::int64_t percent = (static_cast<std::int64_t>(FContinuedFrom) + count) * 100 / FWorkCountMax;
    FPercent = static_cast<std::uint8_t>(std::min<std::int64_t>(percent, 99));
  }
  return Shown(FPercent);
}

std::uint8_t TTargetTransfer::Shown(std::uint8_t percent) const {
  if (FTarget.kind != TTarget::TKind::kPatch) return percent;
  return static_cast<std::uint8_t>(percent * kPatchDownloadShare / 100);
}

void TTargetTransfer::CheckComplete() {
  FStream.reset();
  if (FExpectedSize && FBodySize != *FExpectedSize)
    throw TFailure(TFailureKind::kPackageSize, "package size differs from the one expected");
  if (FBodyHash && BodyDigest() != LowerAscii(FTarget.sha256))
    throw TFailure(TFailureKind::kPackageDigest, "package digest mismatch");
  FFileSystem.RemoveFile(FFiles.PartialRecord());
}

void TTargetTransfer::PutInPlace() {
  CheckComplete();
  if (!FFileSystem.MoveReplacing(FFiles.FTempFile, FFiles.FPackageFile))
    ThrowFileFailure(FFileSystem, "move " + FFiles.FTempFile + " to " + FFiles.FPackageFile);
}

// A run that failed before it opened the download leaves an earlier run's as it found it.
void TTargetTransfer::KeepOrDiscard() {
  FStream.reset();
  if ((FDownloadOpened && FBodySize == 0) || !FFileSystem.FileExists(FFiles.PartialRecord())) Discard();
}

void TTargetTransfer::Discard() {
  FStream.reset();
  RemoveTemporaryDownload(FFileSystem, FFiles);
}

}  // namespace corva
