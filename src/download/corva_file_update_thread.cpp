#include "download/corva_file_update_thread.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "download/package_answer.h"
#include "download/rollout.h"
#include "platform/ascii.h"
#include "platform/file_digest.h"
#include "platform/file_identity.h"

namespace corva {
namespace {

// The release file, in memory; one larger than any release file fails the request.
struct TLimitedStringSink : http::THttpBodySink {
  void Write(const char* data, std::size_t size) override {
    if (size > kMaxReleaseFileSize - text.size())
      throw TFailure(TFailureKind::kReleaseTooLarge, "release file too large");
    text.append(data, size);
  }
  std::string text;
};

// A key that is not hex is the site's setting, not the release file.
TFailureKind KindOf(TReleaseFault fault) {
  switch (fault) {
    case TReleaseFault::kTooLarge:
      return TFailureKind::kReleaseTooLarge;
    case TReleaseFault::kBadKey:
      return TFailureKind::kSetting;
    case TReleaseFault::kBadSignature:
      return TFailureKind::kReleaseSignature;
    case TReleaseFault::kNone:
    case TReleaseFault::kMalformed:
      break;
  }
  return TFailureKind::kReleaseMalformed;
}

// The last operation of `fileSystem` failed: a file failure, or a full disk, with its code.
[[noreturn]] void ThrowFileFailure(fs::FileSystem& fileSystem, const std::string& what) {
  const std::uint32_t code = fileSystem.LastErrorCode();
  throw TFailure(fs::IsDiskFull(code) ? TFailureKind::kDiskFull : TFailureKind::kFile,
                 what + ": " + fileSystem.LastErrorText(), code);
}

// A break that asking again for the rest can mend.
bool IsBreak(TFailureKind kind) {
  return kind == TFailureKind::kSocket || kind == TFailureKind::kStall || kind == TFailureKind::kClosed ||
         kind == TFailureKind::kTlsCut;
}

// A run that ended this way leaves a kept download for the next start: the transfer's
// failures and a cancel. Anything the bytes themselves, the site's settings or the disk
// caused starts over.
bool KeepsDownloadAfter(TFailureKind kind) { return kind <= TFailureKind::kClosed || kind == TFailureKind::kCancelled; }

}  // namespace

void TCorvaFileUpdateThread::Start(std::string url, TInstallFiles files, TDownloadProgressEvent onProgress,
                                   TDownloadErrorEvent onError, std::string packageSha256,
                                   std::chrono::milliseconds stallLimit, TUpdateChecks checks,
                                   THttpExchangeEvent onExchange, http::TProxyPrompt onProxyPrompt) {
  auto* worker = new TCorvaFileUpdateThread(std::move(url), std::move(files), std::move(onProgress), std::move(onError),
                                            std::move(packageSha256), stallLimit, std::move(checks),
                                            std::move(onExchange), std::move(onProxyPrompt));
  worker->FreeOnTerminate = true;
  try {
    worker->TThread::Start();
  } catch (...) {
    delete worker;
    throw;
  }
}

TCorvaFileUpdateThread::TCorvaFileUpdateThread(std::string url, TInstallFiles files, TDownloadProgressEvent onProgress,
                                               TDownloadErrorEvent onError, std::string packageSha256,
                                               std::chrono::milliseconds stallLimit, TUpdateChecks checks,
                                               THttpExchangeEvent onExchange, http::TProxyPrompt onProxyPrompt)
    : FHttp(std::make_unique<http::THttpClient>()),
      FOnProgress(std::move(onProgress)),
      FOnError(std::move(onError)),
      FOnExchange(std::move(onExchange)),
      FOnProxyPrompt(std::move(onProxyPrompt)),
      FUrl(std::move(url)),
      FFiles(std::move(files)),
      FPackageSha256(std::move(packageSha256)),
      FChecks(std::move(checks)) {
  FHttp->OnWorkBegin = [this](std::int32_t announcedSize) { HttpWorkBegin(announcedSize); };
  FHttp->OnWork = [this](std::int64_t count) { HttpWork(count); };
  FHttp->StallLimit = stallLimit;
  FHttp->ResolveProxy = http::AskedOncePerHost(http::SystemProxyRoutes);
  FHttp->ProxyLogon = http::SystemProxyLogon(
      [this](const http::TProxyAddress& proxy, bool refused) { return PromptForProxy(proxy, refused); });
  FHttp->OnExchange = [this](const http::THttpExchange& exchange) { NotifyExchange(exchange); };
}

void TCorvaFileUpdateThread::Execute() {
  try {
    if (FChecks.Memory) FState = ReadReleaseState(*FChecks.Memory);
    if (InstallFolderIsLink(fs::Native(), FFiles))
      throw TFailure(TFailureKind::kFile, "the install folder is a link: " + FFiles.FInstallDir);
    if (!FChecks.ProgramSha256.empty() && InstalledProgramIs(FChecks.ProgramSha256)) {
      ReportCurrent();
      return;
    }
    if (!FChecks.ReleaseKey.empty()) {
      const TReleaseReading reading = FetchRelease();
      if (FCancelled) return;  // the user stopped the launcher while the release came
      if (KeepsInstalledClient(reading)) {
        ReportCurrent();
        return;
      }
    }
    // The package replaces the program: its memo is of a version about to go, and its hold
    // would keep the installation from moving it.
    FInstalledHold.reset();
    if (FState.programMemo) {
      FState.programMemo.reset();
      Remember();
    }
    if (!FPackageSha256.empty()) {
      if (!IsSha256HexDigest(FPackageSha256))
        throw TFailure(TFailureKind::kSetting, "package digest is not 64 hex digits");
      FBodyHash = std::make_unique<Sha256>();
    }
    OpenDownloadFile();
    Transfer();
    FinishDownload();
  } catch (const TFailure& e) {
    Fail(e);
  } catch (const std::exception& e) {
    Fail(TFailure(TFailureKind::kUnexpected, e.what()));
  } catch (...) {
    Fail(TFailure(TFailureKind::kUnexpected, "unknown exception"));
  }
}

void TCorvaFileUpdateThread::Fail(const TFailure& failure) {
  // The user asked to stop: whatever ended the transfer then is no failure of its own.
  FFailure = FCancelled ? TFailure(TFailureKind::kCancelled, failure.what()) : failure;
  if (KeepsDownloadAfter(FFailure->Kind()))
    KeepOrDiscardTempFile();
  else
    DiscardTempFile();
  Synchronize([this] { NotifyError(); });
}

void TCorvaFileUpdateThread::ReportCurrent() {
  RemoveTemporaryDownload(fs::Native(), FFiles);
  Synchronize([this] {
    if (FChecks.OnCurrent) FChecks.OnCurrent(std::move(FInstalledHold));
  });
}

bool TCorvaFileUpdateThread::InstalledProgramIs(const std::string& sha256) {
  if (!IsSha256HexDigest(sha256)) throw TFailure(TFailureKind::kSetting, "program digest is not 64 hex digits");
  const std::string& installed = InstalledSha256();
  return !installed.empty() && installed == LowerAscii(sha256);
}

// Hashed at most once; with a memory, not at all while the program's identity is the one
// its remembered digest was computed of and the folder lets the memo stand. Where the
// folder asks for it, the program stays held as hashed, for OnCurrent.
const std::string& TCorvaFileUpdateThread::InstalledSha256() {
  if (FInstalledSha256) return *FInstalledSha256;
  const std::string& path = FFiles.FTargetExe;
  const bool memoAllowed = FChecks.ProgramTrust.memoAllowed;
  const auto before = FChecks.Memory ? ReadFileIdentity(path) : std::nullopt;
  if (before) {
    if (auto remembered = RememberedDigest(FState, path, *before, memoAllowed))
      return *(FInstalledSha256 = std::move(remembered));
  }
  THeldDigest hashed = HoldAndHash(path);
  FInstalledSha256 = std::move(hashed.sha256);
  if (FChecks.ProgramTrust.holdOpen) FInstalledHold = std::move(hashed.file);
  // Remembered only when nothing changed the file while it was read.
  if (memoAllowed && before && !FInstalledSha256->empty() && ReadFileIdentity(path) == before) {
    FState.programMemo = TProgramMemo{path, *before, *FInstalledSha256};
    Remember();
  } else if (!memoAllowed && FState.programMemo) {
    // Left from when the folder was trusted, it would vouch for bytes rewritten since.
    FState.programMemo.reset();
    Remember();
  }
  return *FInstalledSha256;
}

void TCorvaFileUpdateThread::Remember() {
  if (FChecks.Memory) WriteReleaseState(*FChecks.Memory, FState);
}

// The release file the URL names, read and verified with the site's keys. Its transfer is
// reported as the package's is, at 0 percent, so that the window shows it and its Cancel
// stops it.
TReleaseReading TCorvaFileUpdateThread::FetchRelease() {
  TLimitedStringSink file;
  FFetchingRelease = true;
  FHttp->Get(FUrl, file);
  FFetchingRelease = false;
  TReleaseReading reading = ReadRelease(file.text, FChecks.ReleaseKey);
  if (reading.fault != TReleaseFault::kNone) throw TFailure(KindOf(reading.fault), "release file refused");
  return reading;
}

// Whether the installed client starts as it is; otherwise the release's package is taken.
bool TCorvaFileUpdateThread::KeepsInstalledClient(const TReleaseReading& reading) {
  const TRelease& release = reading.release;
  switch (JudgeRelease(FState, release, reading.signer)) {
    case TReleaseVerdict::kOlder:
      throw TFailure(TFailureKind::kReleaseOlder, "release serial below the highest accepted");
    case TReleaseVerdict::kRetiredKey:
      throw TFailure(TFailureKind::kReleaseKeyRetired, "release signed with a retired key");
    case TReleaseVerdict::kAccepted:
      break;
  }
  // Without a memory there is no machine id either: every desktop takes every release.
  const bool inRollout = !FChecks.Memory || InRollout(FChecks.Memory->MachineId(), release.sha256, release.rollout);
  const TReleaseCourse course = ChooseCourse(FState, release, InstalledSha256(), inRollout);
  FState = Accept(std::move(FState), release, course);
  Remember();
  if (course != TReleaseCourse::kTake) return true;
  TakePackageOf(release);
  return false;
}

// The release's package takes the URL's place, with its size and digest; the window gets
// the digest for the installation's second check.
void TCorvaFileUpdateThread::TakePackageOf(const TRelease& release) {
  const auto packageUrl = PackageUrl(FUrl, release.package);
  if (!packageUrl)
    throw TFailure(TFailureKind::kReleaseMalformed, "release names no package URL this launcher fetches");
  FUrl = *packageUrl;
  FPackageSha256 = release.sha256;
  FExpectedSize = release.size;
  Synchronize([this] {
    if (FChecks.OnRelease) FChecks.OnRelease(FUrl, FPackageSha256);
  });
}

void TCorvaFileUpdateThread::OpenDownloadFile() {
  fs::FileSystem& fileSystem = fs::Native();
  FDownloadOpened = true;
  if (FBodyHash) {
    const auto record = ReadPartialRecord(fileSystem, FFiles);
    if (record && record->url == FUrl && EqualsIgnoringAsciiCase(record->sha256, FPackageSha256) &&
        (!FExpectedSize || *FExpectedSize == record->size) && ContinueKeptDownload(*record))
      return;
  }
  RemoveTemporaryDownload(fileSystem, FFiles);
  // No folder, or the file held by another program, fails the download like any other
  // failure: the window must not wait for a report that never comes.
  FStream = fileSystem.CreateForWriting(FFiles.FTempFile);
  if (!FStream) ThrowFileFailure(fileSystem, "create " + FFiles.FTempFile);
}

// The kept bytes are hashed from the file before anything is added to them.
bool TCorvaFileUpdateThread::ContinueKeptDownload(const TPartialRecord& record) {
  fs::FileSystem& fileSystem = fs::Native();
  const auto keptSize = KeptPartialSize(fileSystem, FFiles, record);
  if (!keptSize || *keptSize == 0) return false;
  try {
    const auto kept = fileSystem.OpenForReading(FFiles.FTempFile);
    if (!kept || UpdateWithAllOf(*FBodyHash, *kept) != *keptSize) throw ReadError("kept download changed");
  } catch (const ReadError&) {
    FBodyHash = std::make_unique<Sha256>();
    return false;
  }
  FStream = fileSystem.OpenToContinue(FFiles.FTempFile);
  if (!FStream) {
    FBodyHash = std::make_unique<Sha256>();
    return false;
  }
  FBodySize = *keptSize;
  FExpectedSize = record.size;
  FValidator = record.validator;
  return true;
}

void TCorvaFileUpdateThread::Transfer() {
  for (int continuations = 0;;) {
    const std::uint64_t before = FBodySize;
    FHttp->Range.reset();
    if (Continuable() && FBodySize > 0)
      FHttp->Range = http::TRangeRequest{static_cast<std::int64_t>(FBodySize), FValidator};
    FContinuedFrom = 0;
    try {
      FHttp->Get(FUrl, *this);
      // A body read up to the close ends where the connection broke.
      if (!Continuable() || FCancelled || FBodySize == *FExpectedSize) return;
      throw TFailure(TFailureKind::kClosed, "connection closed before the package's size");
    } catch (const TFailure& failure) {
      if (FHttp->Range && failure.Kind() == TFailureKind::kStatus && failure.HttpStatus() == 416) {
        // Nothing is left to send from there: either the kept bytes are the package, or
        // they are not this package's.
        if (FBodySize == *FExpectedSize && BodyDigest() == LowerAscii(FPackageSha256)) return;
        StartFileAgain();
        continue;
      }
      if (!Continuable() || FCancelled || !IsBreak(failure.Kind()) || FBodySize == before ||
          continuations == kMaxContinuations)
        throw;
      ++continuations;
    }
  }
}

void TCorvaFileUpdateThread::StartFileAgain() {
  fs::FileSystem& fileSystem = fs::Native();
  FStream.reset();
  FStream = fileSystem.CreateForWriting(FFiles.FTempFile);
  if (!FStream) ThrowFileFailure(fileSystem, "create " + FFiles.FTempFile);
  FBodyHash = std::make_unique<Sha256>();
  FBodyDigest.clear();
  FBodySize = 0;
}

// The record names what the temporary download holds now; without a validator nothing
// would tell the next start that the server still has the same package: no record.
void TCorvaFileUpdateThread::KeepRecordCurrent() {
  fs::FileSystem& fileSystem = fs::Native();
  if (!FExpectedSize || FValidator.empty() ||
      !WritePartialRecord(fileSystem, FFiles, {FUrl, *FExpectedSize, LowerAscii(FPackageSha256), FValidator}))
    fileSystem.RemoveFile(FFiles.PartialRecord());
}

const std::string& TCorvaFileUpdateThread::BodyDigest() {
  if (FBodyDigest.empty()) FBodyDigest = FBodyHash->HexDigest();
  return FBodyDigest;
}

void TCorvaFileUpdateThread::Begin(const http::TResponseHead& head) {
  if (!FBodyHash) return;
  const std::int64_t askedFrom = FHttp->Range ? FHttp->Range->from : 0;
  switch (JudgePackageAnswer(head, askedFrom, FExpectedSize, FHttp->Range ? FHttp->Range->ifRange : "")) {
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

void TCorvaFileUpdateThread::HttpWorkBegin(std::int32_t announcedSize) {
  FWorkCount = 0;
  FWorkCountMax = announcedSize;
  FPercent = 0;
  // A continued body counts on from the kept bytes (the bar does not go back), within the
  // package's size, unless that size is beyond 31 bits like any announced size.
  if (FContinuedFrom > 0) {
    const bool fits = *FExpectedSize <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    FWorkCountMax = fits ? static_cast<std::int32_t>(*FExpectedSize) : 0;
    if (fits) FPercent = static_cast<std::uint8_t>(std::min<std::uint64_t>(FContinuedFrom * 100 / *FExpectedSize, 99));
  }
  Synchronize([this] { NotifyProgress(); });
}

void TCorvaFileUpdateThread::HttpWork(std::int64_t count) {
  if (FCancelled) {
    if (FHttp->Connected()) FHttp->Disconnect();
    return;
  }
  // Counts stay within an announced size; only a body read up to the close can pass 2 GiB.
  FWorkCount = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
  if (FWorkCountMax != 0 && !FFetchingRelease) {
    std::int64_t percent = (static_cast<std::int64_t>(FContinuedFrom) + count) * 100 / FWorkCountMax;
    FPercent = static_cast<std::uint8_t>(std::min<std::int64_t>(percent, 99));
  }
  Synchronize([this] { NotifyProgress(); });
}

void TCorvaFileUpdateThread::FinishDownload() {
  FStream.reset();
  if (FCancelled) {
    if (FHttp->Connected()) FHttp->Disconnect();
    KeepOrDiscardTempFile();
    return;
  }
  CheckPackageDigest();
  fs::FileSystem& fileSystem = fs::Native();
  fileSystem.RemoveFile(FFiles.PartialRecord());
  if (!fileSystem.MoveReplacing(FFiles.FTempFile, FFiles.FPackageFile))
    ThrowFileFailure(fileSystem, "move " + FFiles.FTempFile + " to " + FFiles.FPackageFile);
  FPercent = 100;
  Synchronize([this] { NotifyProgress(); });
}

void TCorvaFileUpdateThread::CheckPackageDigest() {
  if (FExpectedSize && FBodySize != *FExpectedSize)
    throw TFailure(TFailureKind::kPackageSize, "package size differs from the one expected");
  if (!FBodyHash) return;
  if (BodyDigest() != LowerAscii(FPackageSha256))
    throw TFailure(TFailureKind::kPackageDigest, "package digest mismatch");
}

// Kept for the next start when its record says what it is part of and it holds bytes (a
// run that failed before it opened the download leaves an earlier run's as it found it);
// else it goes.
void TCorvaFileUpdateThread::KeepOrDiscardTempFile() {
  FStream.reset();
  if ((FDownloadOpened && FBodySize == 0) || !fs::Native().FileExists(FFiles.PartialRecord())) DiscardTempFile();
}

std::optional<http::TTypedCredential> TCorvaFileUpdateThread::PromptForProxy(const http::TProxyAddress& proxy,
                                                                             bool refused) {
  std::optional<http::TTypedCredential> typed;
  if (FOnProxyPrompt) Synchronize([&] { typed = FOnProxyPrompt(proxy, refused); });
  return typed;
}

void TCorvaFileUpdateThread::DiscardTempFile() {
  FStream.reset();
  RemoveTemporaryDownload(fs::Native(), FFiles);
}

void TCorvaFileUpdateThread::NotifyProgress() {
  if (!FOnProgress) return;
  bool cancel = false;
  FOnProgress(FPercent, cancel);
  if (cancel) AbortDownload();
}

void TCorvaFileUpdateThread::NotifyError() {
  if (FOnError) FOnError(*FFailure);
}

void TCorvaFileUpdateThread::NotifyExchange(const http::THttpExchange& exchange) {
  if (FOnExchange) Synchronize([&] { FOnExchange(exchange); });
}

void TCorvaFileUpdateThread::AbortDownload() {
  FCancelled = true;
  FHttp->Disconnect();
  // Nothing reads the request today; the design asks for it, and a loop added later would.
  Terminate();
}

void TCorvaFileUpdateThread::Write(const char* data, std::size_t size) {
  // Nothing past the expected size reaches the disk.
  if (FExpectedSize && size > *FExpectedSize - FBodySize)
    throw TFailure(TFailureKind::kPackageSize, "package body runs past its size");
  if (!FStream->Write(reinterpret_cast<const std::uint8_t*>(data), size)) ThrowFileFailure(fs::Native(), "write");
  FBodySize += size;
  if (FBodyHash) FBodyHash->Update(data, size);
}

}  // namespace corva
