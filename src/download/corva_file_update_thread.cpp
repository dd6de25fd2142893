#include "download/corva_file_update_thread.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "platform/ascii.h"
#include "platform/file_digest.h"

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

}  // namespace

void TCorvaFileUpdateThread::Start(std::string url, TInstallFiles files, TDownloadProgressEvent onProgress,
                                   TDownloadErrorEvent onError, std::string packageSha256,
                                   std::chrono::milliseconds stallLimit, TUpdateChecks checks,
                                   THttpExchangeEvent onExchange) {
  auto* worker =
      new TCorvaFileUpdateThread(std::move(url), std::move(files), std::move(onProgress), std::move(onError),
                                 std::move(packageSha256), stallLimit, std::move(checks), std::move(onExchange));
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
                                               THttpExchangeEvent onExchange)
    : FHttp(std::make_unique<http::THttpClient>()),
      FOnProgress(std::move(onProgress)),
      FOnError(std::move(onError)),
      FOnExchange(std::move(onExchange)),
      FUrl(std::move(url)),
      FFiles(std::move(files)),
      FPackageSha256(std::move(packageSha256)),
      FChecks(std::move(checks)) {
  FHttp->OnWorkBegin = [this](std::int32_t announcedSize) { HttpWorkBegin(announcedSize); };
  FHttp->OnWork = [this](std::int64_t count) { HttpWork(count); };
  FHttp->StallLimit = stallLimit;
  FHttp->ResolveProxy = http::SystemProxyRoutes;
  FHttp->OnExchange = [this](const http::THttpExchange& exchange) { NotifyExchange(exchange); };
}

void TCorvaFileUpdateThread::Execute() {
  RemoveTemporaryDownload(fs::Native(), FFiles);
  try {
    if (InstallFolderIsLink(fs::Native(), FFiles))
      throw TFailure(TFailureKind::kFile, "the install folder is a link: " + FFiles.FInstallDir);
    if (!FChecks.ProgramSha256.empty() && InstalledProgramIs(FChecks.ProgramSha256)) {
      ReportCurrent();
      return;
    }
    if (!FChecks.ReleaseKey.empty()) {
      const TRelease release = FetchRelease();
      if (InstalledProgramIs(release.programSha256)) {
        ReportCurrent();
        return;
      }
      TakePackageOf(release);
    }
    // No folder, or the file held by another program, fails the download like any other
    // failure: the window must not wait for a report that never comes.
    FStream = fs::Native().CreateForWriting(FFiles.FTempFile);
    if (!FStream) ThrowFileFailure(fs::Native(), "create " + FFiles.FTempFile);
    if (!FPackageSha256.empty()) {
      if (!IsSha256HexDigest(FPackageSha256))
        throw TFailure(TFailureKind::kSetting, "package digest is not 64 hex digits");
      FBodyHash = std::make_unique<Sha256>();
    }
    FHttp->Get(FUrl, *this);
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
  DiscardTempFile();
  // The user asked to stop: whatever ended the transfer then is no failure of its own.
  FFailure = FCancelled ? TFailure(TFailureKind::kCancelled, failure.what()) : failure;
  Synchronize([this] { NotifyError(); });
}

void TCorvaFileUpdateThread::ReportCurrent() {
  Synchronize([this] {
    if (FChecks.OnCurrent) FChecks.OnCurrent();
  });
}

bool TCorvaFileUpdateThread::InstalledProgramIs(const std::string& sha256) {
  if (!IsSha256HexDigest(sha256)) throw TFailure(TFailureKind::kSetting, "program digest is not 64 hex digits");
  if (!FInstalledSha256) FInstalledSha256 = FileSha256(FFiles.FTargetExe);
  return !FInstalledSha256->empty() && *FInstalledSha256 == LowerAscii(sha256);
}

// The release file the URL names, read and verified with the site's key.
TRelease TCorvaFileUpdateThread::FetchRelease() const {
  // A client of its own: the release file is no body to report progress of.
  http::THttpClient client;
  client.StallLimit = FHttp->StallLimit;
  client.ResolveProxy = FHttp->ResolveProxy;
  client.OnExchange = FHttp->OnExchange;
  TLimitedStringSink file;
  client.Get(FUrl, file);
  TReleaseReading reading = ReadRelease(file.text, FChecks.ReleaseKey);
  if (reading.fault != TReleaseFault::kNone) throw TFailure(KindOf(reading.fault), "release file refused");
  return std::move(reading.release);
}

// The release's package takes the URL's place, with its size and digest; the window gets
// the digest for the installation's second check.
void TCorvaFileUpdateThread::TakePackageOf(const TRelease& release) {
  const auto packageUrl = PackageUrl(FUrl, release.package);
  if (!packageUrl)
    throw TFailure(TFailureKind::kReleaseMalformed, "release names no package URL this launcher fetches");
  FUrl = *packageUrl;
  FPackageSha256 = release.sha256;
  FPackageSize = release.size;
  Synchronize([this] {
    if (FChecks.OnRelease) FChecks.OnRelease(FUrl, FPackageSha256);
  });
}

void TCorvaFileUpdateThread::HttpWorkBegin(std::int32_t announcedSize) {
  FWorkCount = 0;
  FWorkCountMax = announcedSize;
  FPercent = 0;
  Synchronize([this] { NotifyProgress(); });
}

void TCorvaFileUpdateThread::HttpWork(std::int64_t count) {
  if (FCancelled) {
    if (FHttp->Connected()) FHttp->Disconnect();
    return;
  }
  // Counts stay within an announced size; only a body read up to the close can pass 2 GiB.
  FWorkCount = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
  if (FWorkCountMax != 0) {
    std::int64_t percent = count * 100 / FWorkCountMax;
    FPercent = static_cast<std::uint8_t>(std::min<std::int64_t>(percent, 99));
  }
  Synchronize([this] { NotifyProgress(); });
}

void TCorvaFileUpdateThread::FinishDownload() {
  FStream.reset();
  if (FCancelled) {
    if (FHttp->Connected()) FHttp->Disconnect();
    DiscardTempFile();
    return;
  }
  CheckPackageDigest();
  fs::FileSystem& fileSystem = fs::Native();
  if (!fileSystem.MoveReplacing(FFiles.FTempFile, FFiles.FPackageFile))
    ThrowFileFailure(fileSystem, "move " + FFiles.FTempFile + " to " + FFiles.FPackageFile);
  FPercent = 100;
  Synchronize([this] { NotifyProgress(); });
}

void TCorvaFileUpdateThread::CheckPackageDigest() const {
  if (FPackageSize && FBodySize != *FPackageSize)
    throw TFailure(TFailureKind::kPackageSize, "package size differs from the release's");
  if (!FBodyHash) return;
  if (FBodyHash->HexDigest() != LowerAscii(FPackageSha256))
    throw TFailure(TFailureKind::kPackageDigest, "package digest mismatch");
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
  if (!FStream->Write(reinterpret_cast<const std::uint8_t*>(data), size)) ThrowFileFailure(fs::Native(), "write");
  FBodySize += size;
  if (FBodyHash) FBodyHash->Update(data, size);
}

}  // namespace corva
