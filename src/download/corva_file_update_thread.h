#pragma once

// CorvaDownloadFile: TCorvaFileUpdateThread fetches the package URL over HTTP into the
// temporary file on a thread of its own and, when the transfer has succeeded (and the
// body's SHA-256 matches, where one is expected), puts it in place as the package file.
//
// It reaches the UI thread only by Synchronize: the progress callback gets 0 at the begin
// of every body (a release file's too, whose blocks are reported at 0), then one report
// per block of it (http_client.h: at least one every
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
//
// A package whose size and SHA-256 are known before its first byte (a release's, or a
// pinned digest once the first answer announced its length) is continued instead of
// fetched again: a transfer that breaks after progress (kSocket, kStall, kClosed, kTlsCut)
// is asked again for the rest, up to kMaxContinuations times per run (download/
// package_answer.h says which answers are taken; a 200 starts the file again, a 416 is the
// end when the kept bytes are the whole package, else the file starts again). A run that
// ends early that way, by a cancel, or from outside, keeps the temporary download and its
// record (install/partial_download.h) when the server named a validator; the next start
// that wants the same package continues it with If-Range. Progress then counts the kept
// bytes; the digest covers the whole file. Without a known digest nothing of this happens.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/release.h"
#include "download/release_state.h"
#include "install/folder_trust.h"
#include "install/install_files.h"
#include "install/partial_download.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/http/http_client.h"
#include "platform/sha256.h"
#include "platform/thread.h"

namespace corva {

// Percent: 0 to 100. Cancel arrives false; set it to stop the download.
using TDownloadProgressEvent = std::function<void(std::uint8_t Percent, bool& Cancel)>;
using TDownloadErrorEvent = std::function<void(const TFailure& Failure)>;
// The installed program already is the current one: nothing is downloaded. `Program` is
// the program held as it was hashed (TUpdateChecks::ProgramTrust), or null: keep it until
// the client's process has started.
using TClientCurrentEvent = std::function<void(std::unique_ptr<fs::HeldFile> Program)>;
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
// With `Memory` (download/release_state.h) the worker also refuses a release older than
// one accepted (kReleaseOlder) or signed with a retired key (kReleaseKeyRetired), keeps a
// desktop left out of a staged rollout on the client it accepted before, and takes the
// installed program's digest from the memo while the file's identity has not changed and
// `ProgramTrust` lets the memo stand; where it asks, the program is held from its hash on.
struct TUpdateChecks {
  std::string ProgramSha256;
  std::string ReleaseKey;
  TClientCurrentEvent OnCurrent;
  TReleaseEvent OnRelease;
  std::unique_ptr<TReleaseMemory> Memory;
  TProgramTrust ProgramTrust;  // of the install folder; untrusted unless the window says so
};

// Requests that ask for the rest of a package after a break, per run.
inline constexpr int kMaxContinuations = 3;

class TCorvaFileUpdateThread : public TThread, private http::THttpBodySink {
 public:
  // Creates the worker and starts it; call on the UI thread. `packageSha256`, when not
  // empty, must be 64 hex digits and match the body. `onExchange` is called on the UI
  // thread, by Synchronize. Throws (a std::exception) when no thread can be started.
  static void Start(std::string url, TInstallFiles files, TDownloadProgressEvent onProgress,
                    TDownloadErrorEvent onError, std::string packageSha256 = {},
                    std::chrono::milliseconds stallLimit = http::kDefaultStallLimit, TUpdateChecks checks = {},
                    THttpExchangeEvent onExchange = {}, http::TProxyPrompt onProxyPrompt = {});

 protected:
  void Execute() override;

 private:
  TCorvaFileUpdateThread(std::string url, TInstallFiles files, TDownloadProgressEvent onProgress,
                         TDownloadErrorEvent onError, std::string packageSha256, std::chrono::milliseconds stallLimit,
                         TUpdateChecks checks, THttpExchangeEvent onExchange, http::TProxyPrompt onProxyPrompt);
  ~TCorvaFileUpdateThread() override = default;

  // Worker thread.
  bool InstalledProgramIs(const std::string& sha256);
  const std::string& InstalledSha256();
  TReleaseReading FetchRelease();
  bool KeepsInstalledClient(const TReleaseReading& reading);
  void Remember();
  void TakePackageOf(const TRelease& release);
  void ReportCurrent();
  // The temporary download: the kept one when it continues this package, else a new one.
  void OpenDownloadFile();
  bool ContinueKeptDownload(const TPartialRecord& record);
  // The GET, asked again for the rest after a break while it may be.
  void Transfer();
  void StartFileAgain();
  void KeepRecordCurrent();
  bool Continuable() const { return FBodyHash && FExpectedSize; }
  const std::string& BodyDigest();
  void HttpWorkBegin(std::int32_t announcedSize);
  void HttpWork(std::int64_t count);
  void FinishDownload();
  void Fail(const TFailure& failure);
  void KeepOrDiscardTempFile();
  // Hands a request that ended to onExchange on the UI thread.
  void NotifyExchange(const http::THttpExchange& exchange);
  // Asks onProxyPrompt on the UI thread; nullopt (cancelled) without one.
  std::optional<http::TTypedCredential> PromptForProxy(const http::TProxyAddress& proxy, bool refused);
  void DiscardTempFile();
  void CheckPackageDigest();

  // UI thread, by Synchronize.
  void NotifyProgress();
  void NotifyError();
  void AbortDownload();

  // Takes or refuses the final answer when a digest is expected (package_answer.h).
  void Begin(const http::TResponseHead& head) override;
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
  http::TProxyPrompt FOnProxyPrompt;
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
  std::string FBodyDigest;  // FBodyHash's answer, once asked
  // The release's, the kept download's record's, or for a pinned digest the first
  // answer's Content-Length: no body may run past it, and the package must have it.
  std::optional<std::uint64_t> FExpectedSize;
  bool FDownloadOpened = false;
  std::uint64_t FBodySize = 0;       // in the temporary download
  std::uint64_t FContinuedFrom = 0;  // where the body being read continues the file
  std::string FValidator;            // the server's name for this version (If-Range)
  TUpdateChecks FChecks;
  std::optional<std::string> FInstalledSha256;   // "" when there is no program to hash
  std::unique_ptr<fs::HeldFile> FInstalledHold;  // the program as hashed, for OnCurrent
  TReleaseState FState;                          // what FChecks.Memory held, as updated
  bool FFetchingRelease = false;                 // its transfer reports 0 percent only
};

}  // namespace corva
