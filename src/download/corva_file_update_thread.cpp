#include "download/corva_file_update_thread.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "download/release.h"
#include "platform/ascii.h"
#include "platform/file_digest.h"

namespace corva {
namespace {

// The release file, in memory; one larger than any release file fails the request.
struct TLimitedStringSink : http::THttpBodySink {
  void Write(const char* data, std::size_t size) override {
    if (size > kMaxReleaseFileSize - text.size()) throw std::runtime_error("release file too large");
    text.append(data, size);
  }
  std::string text;
};

}  // namespace

void TCorvaFileUpdateThread::Start(std::string url, TInstallFiles files, TDownloadProgressEvent onProgress,
                                   TDownloadErrorEvent onError, std::string packageSha256,
                                   std::chrono::milliseconds stallLimit, TUpdateChecks checks) {
  auto* worker = new TCorvaFileUpdateThread(std::move(url), std::move(files), std::move(onProgress), std::move(onError),
                                            std::move(packageSha256), stallLimit, std::move(checks));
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
                                               std::chrono::milliseconds stallLimit, TUpdateChecks checks)
    : FHttp(std::make_unique<http::THttpClient>()),
      FOnProgress(std::move(onProgress)),
      FOnError(std::move(onError)),
      FUrl(std::move(url)),
      FFiles(std::move(files)),
      FPackageSha256(std::move(packageSha256)),
      FChecks(std::move(checks)) {
  FHttp->OnWorkBegin = [this](std::int32_t announcedSize) { HttpWorkBegin(announcedSize); };
  FHttp->OnWork = [this](std::int64_t count) { HttpWork(count); };
  FHttp->StallLimit = stallLimit;
  FHttp->ResolveProxy = http::SystemProxyRoutes;
}

void TCorvaFileUpdateThread::Execute() {
  RemoveTemporaryDownload(fs::Native(), FFiles);
  try {
    if (ClientIsCurrent()) {
      Synchronize([this] {
        if (FChecks.OnCurrent) FChecks.OnCurrent();
      });
      return;
    }
    // No folder, or the file held by another program, fails the download like any other
    // failure: the window must not wait for a report that never comes.
    FStream = fs::Native().CreateForWriting(FFiles.FTempFile);
    if (!FStream) throw fs::TFileError("create " + FFiles.FTempFile + ": " + fs::Native().LastErrorText());
    if (!FPackageSha256.empty()) {
      if (!IsSha256HexDigest(FPackageSha256)) throw std::invalid_argument("package digest is not 64 hex digits");
      FBodyHash = std::make_unique<Sha256>();
    }
    FHttp->Get(FUrl, *this);
    FinishDownload();
  } catch (const net::TTransferError& e) {
    Fail(e.Kind());
  } catch (...) {
    Fail(std::nullopt);
  }
}

void TCorvaFileUpdateThread::Fail(std::optional<net::TErrorKind> kind) {
  DiscardTempFile();
  FFailure = kind;
  Synchronize([this] { NotifyError(); });
}

bool TCorvaFileUpdateThread::ClientIsCurrent() {
  if (!FChecks.ProgramSha256.empty() && InstalledProgramIs(FChecks.ProgramSha256)) return true;
  return !FChecks.ReleaseKey.empty() && ReleaseIsInstalled();
}

bool TCorvaFileUpdateThread::InstalledProgramIs(const std::string& sha256) {
  if (!IsSha256HexDigest(sha256)) throw std::invalid_argument("program digest is not 64 hex digits");
  if (!FInstalledSha256) FInstalledSha256 = FileSha256(FChecks.InstalledProgram);
  return !FInstalledSha256->empty() && *FInstalledSha256 == LowerAscii(sha256);
}

// Fetches and verifies the release file. Unless the installed program is the release's,
// the package it names takes the URL's place, with its size and digest.
bool TCorvaFileUpdateThread::ReleaseIsInstalled() {
  // A client of its own: the release file is no body to report progress of.
  http::THttpClient client;
  client.StallLimit = FHttp->StallLimit;
  client.ResolveProxy = FHttp->ResolveProxy;
  TLimitedStringSink file;
  client.Get(FUrl, file);
  const TReleaseReading reading = ReadRelease(file.text, FChecks.ReleaseKey);
  if (reading.fault != TReleaseFault::kNone) throw std::runtime_error("release file refused");
  const TRelease& release = reading.release;
  if (InstalledProgramIs(release.programSha256)) return true;
  const auto packageUrl = PackageUrl(FUrl, release.package);
  if (!packageUrl) throw std::runtime_error("release names no package URL this launcher fetches");
  FUrl = *packageUrl;
  FPackageSha256 = release.sha256;
  FPackageSize = release.size;
  Synchronize([this] {
    if (FChecks.OnRelease) FChecks.OnRelease(FPackageSha256);
  });
  return false;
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
  if (!fileSystem.MoveReplacing(FFiles.FTempFile, FFiles.FPackageFile)) {
    throw fs::TFileError("move " + FFiles.FTempFile + " to " + FFiles.FPackageFile + ": " + fileSystem.LastErrorText());
  }
  FPercent = 100;
  Synchronize([this] { NotifyProgress(); });
}

void TCorvaFileUpdateThread::CheckPackageDigest() const {
  if (FPackageSize && FBodySize != *FPackageSize) throw std::runtime_error("package size differs from the release's");
  if (!FBodyHash) return;
  if (FBodyHash->HexDigest() != LowerAscii(FPackageSha256)) throw std::runtime_error("package digest mismatch");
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
  if (FOnError) FOnError(FFailure);
}

void TCorvaFileUpdateThread::AbortDownload() {
  FCancelled = true;
  FHttp->Disconnect();
  // Nothing reads the request today; the design asks for it, and a loop added later would.
  Terminate();
}

void TCorvaFileUpdateThread::Write(const char* data, std::size_t size) {
  if (!FStream->Write(reinterpret_cast<const std::uint8_t*>(data), size)) {
    throw fs::TFileError("write: " + fs::Native().LastErrorText());
  }
  FBodySize += size;
  if (FBodyHash) FBodyHash->Update(data, size);
}

}  // namespace corva
