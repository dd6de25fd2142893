#pragma once

// CorvaDownloadFile: TCorvaFileUpdateThread fetches the package URL over HTTP into the
// temporary file on a thread of its own and, when the transfer has succeeded (and the
// body's SHA-256 matches, where one is expected), puts it in place as the package file.
//
// It reaches the UI thread only by Synchronize: the progress callback gets 0 at the begin
// of every body, then one report per block of it (http_client.h: at least one every
// kBlockTimeBudget while bytes arrive), 1 to 99 when the body's size is announced and 0
// when it is not, and 100 once the package file is in place; it answers with a cancel
// request, honoured at the next report. The error callback says that the download failed
// and how (platform/failure.h: the transfer's kind, or the worker's own: a setting that is
// not hex, a release refused, the package's size or digest, a file error with the
// system's code, kDiskFull when the disk is full, kFile when the install folder is a link,
// which it never follows); the window chooses the words. Every
// failure, including one raised by a callback (kUnexpected unless it is a TFailure) and a
// temporary file that cannot be created, ends in the error callback (temporary file
// deleted, package file untouched). Nothing is reported after a cancel that ended the
// transfer normally; a failure after a cancel is reported as kCancelled. The worker frees
// itself when it ends; its creator keeps no reference.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/release.h"
#include "platform/failure.h"
#include "install/install_files.h"
#include "platform/file_system.h"
#include "platform/http/http_client.h"
#include "platform/sha256.h"
#include "platform/thread.h"

namespace corva {

// Percent: 0 to 100. Cancel arrives false; set it to stop the download.
using TDownloadProgressEvent = std::function<void(std::uint8_t Percent, bool& Cancel)>;
using TDownloadErrorEvent = std::function<void(const TFailure& Failure)>;
// The installed program already is the current one: nothing is downloaded.
using TClientCurrentEvent = std::function<void()>;
// The release names the package at this URL with this digest, which the installation
// checks again.
using TReleaseEvent = std::function<void(const std::string& PackageUrl, const std::string& PackageSha256)>;
// A request of the worker (the release file's, the package's, each redirect) has ended:
// for the log.
using THttpExchangeEvent = std::function<void(const http::THttpExchange& Exchange)>;

// What the worker asks before it downloads the package; empty fields ask nothing.
// `ProgramSha256` (a pinned site) and the release's program digest are compared with the
// installed program's (the install files' FTargetExe), hashed at most once; a match ends the worker with OnCurrent and
// no package request. With `ReleaseKey` the URL names a release file (download/release.h)
// signed with that key; the package it names is then downloaded in the URL's place and
// must have the release's size and SHA-256. A release that cannot be fetched, read or
// verified (kReleaseTooLarge, kReleaseMalformed, kReleaseSignature, or the transfer's
// kind), a digest or key that is not hex (kSetting), fails the download like any transfer.
struct TUpdateChecks {
  std::string ProgramSha256;
  std::string ReleaseKey;
  TClientCurrentEvent OnCurrent;
  TReleaseEvent OnRelease;
};

class TCorvaFileUpdateThread : public TThread, private http::THttpBodySink {
 public:
  // Creates the worker and starts it; call on the UI thread. `packageSha256`, when not
  // empty, must be 64 hex digits and match the body. `onExchange` is called on the UI
  // thread, by Synchronize. Throws (a std::exception) when no thread can be started.
  static void Start(std::string url, TInstallFiles files, TDownloadProgressEvent onProgress,
                    TDownloadErrorEvent onError, std::string packageSha256 = {},
                    std::chrono::milliseconds stallLimit = http::kDefaultStallLimit, TUpdateChecks checks = {},
                    THttpExchangeEvent onExchange = {});

 protected:
  void Execute() override;

 private:
  TCorvaFileUpdateThread(std::string url, TInstallFiles files, TDownloadProgressEvent onProgress,
                         TDownloadErrorEvent onError, std::string packageSha256, std::chrono::milliseconds stallLimit,
                         TUpdateChecks checks, THttpExchangeEvent onExchange);
  ~TCorvaFileUpdateThread() override = default;

  // Worker thread.
  bool InstalledProgramIs(const std::string& sha256);
  TRelease FetchRelease() const;
  void TakePackageOf(const TRelease& release);
  void ReportCurrent();
  void HttpWorkBegin(std::int32_t announcedSize);
  void HttpWork(std::int64_t count);
  void FinishDownload();
  void Fail(const TFailure& failure);
  // Hands a request that ended to onExchange on the UI thread.
  void NotifyExchange(const http::THttpExchange& exchange);
  void DiscardTempFile();
  void CheckPackageDigest() const;

  // UI thread, by Synchronize.
  void NotifyProgress();
  void NotifyError();
  void AbortDownload();

  // The body goes into FStream and, when a digest is expected, through FBodyHash.
  void Write(const char* data, std::size_t size) override;

  std::unique_ptr<http::THttpClient> FHttp;
  // The design keeps the last count beside the percent; only the percent is reported.
  std::int32_t FWorkCount = 0;
  std::int32_t FWorkCountMax = 0;
  std::uint8_t FPercent = 0;
  TDownloadProgressEvent FOnProgress;
  TDownloadErrorEvent FOnError;
  THttpExchangeEvent FOnExchange;
  // Written on the UI thread inside a Synchronize call only; the hand-over orders it.
  bool FCancelled = false;
  // Set on the worker before the error report, read inside it.
  std::optional<TFailure> FFailure;
  std::string FUrl;
  // The temporary download (FFiles.FTempFile), then the package file, are written here.
  TInstallFiles FFiles;
  std::unique_ptr<fs::OutputFile> FStream;
  std::string FPackageSha256;
  std::unique_ptr<Sha256> FBodyHash;
  std::optional<std::uint64_t> FPackageSize;  // the release's, checked once the body is in
  std::uint64_t FBodySize = 0;
  TUpdateChecks FChecks;
  std::optional<std::string> FInstalledSha256;  // "" when there is no program to hash
};

}  // namespace corva
