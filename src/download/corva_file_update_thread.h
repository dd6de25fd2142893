#pragma once

// CorvaDownloadFile: TCorvaFileUpdateThread runs one start's update on a thread of its own:
// what the user's launcher remembers, the installed program's digest, the release file
// where the check asks for one, then the decision (download/update_decision.h), which it
// remembers and reports; then it transfers each target of the decision in turn, the next
// when one fails (download/target_transfer.h), and reports 100 once the package file is
// in place, or once a patch rebuilt the release's program (install/program_rebuild.h). A
// patch that fails for any reason but a cancel is reported to the delta callback,
// remembered so that the release's patch is not tried again, and the package follows in
// the same run.
//
// It reaches the UI thread only by Synchronize: the progress callback gets 0 at the begin
// of every body (a release file's too, whose blocks are reported at 0), then one report
// per block of it (http_client.h: at least one every kBlockTimeBudget while bytes arrive),
// 1 to 99 when the body's size is announced and 0 when it is not, and 100 once the
// package file is in place; it answers with a cancel request, honoured at the next
// report. The decision callback hears what was decided before any target is asked for,
// and, with signed releases, that the client this user accepted starts after a failure
// (kAcceptedAfterFailure: the release's, or every target's when none came in place).
// The error callback says that the download failed and how (platform/failure.h: the
// transfer's kind, or the worker's own: a setting that is not hex, a release refused, the
// package's size or digest, a file error with the system's code, kDiskFull when the disk
// is full, kFile when the install folder is a link, which it never follows); the window
// chooses the words. Every failure, including one raised by a callback (kUnexpected
// unless it is a TFailure) and a temporary file that cannot be created, ends in the error
// callback (temporary file deleted unless it is kept for continuing, package file
// untouched). Nothing is reported after a cancel that ended the transfer normally; a
// failure after a cancel is reported as kCancelled. The worker frees itself when it ends;
// its creator keeps no reference.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/release_state.h"
#include "download/target_transfer.h"
#include "download/update_check.h"
#include "download/update_decision.h"
#include "install/folder_trust.h"
#include "install/install_files.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/http/http_client.h"
#include "platform/release_memory.h"
#include "platform/thread.h"

namespace corva {

// The release file's request ends within this, or its fetch fails: with an accepted client
// installed, the client then starts within 10 s of the request (its start, the shortcut
// and the process, fits in the second left). The proxy's credential prompt is not counted.
inline constexpr std::chrono::milliseconds kReleaseTimeLimit{9'000};

// Percent: 0 to 100. Cancel arrives false; set it to stop the download.
using TDownloadProgressEvent = std::function<void(std::uint8_t Percent, bool& Cancel)>;
using TDownloadErrorEvent = std::function<void(const TFailure& Failure)>;
// What the start decided, when it is not a failure (that goes to the error callback):
// start the installed client, or fetch the decision's targets. `Program` comes with a
// start of the installed client where the folder's trust asks for it
// (TUpdateWork::programTrust): the program held as it was hashed, to keep until the
// client's process has started; null otherwise.
using TDecisionEvent = std::function<void(const TDecision& Decision, std::unique_ptr<fs::HeldFile> Program)>;
// How a patch ended: the program it rebuilt (a crv*.tmp file in the install folder, for
// the installation to put in place), or the failure that sends the start to the package.
struct TDeltaOutcome {
  std::string patchUrl;
  std::string rebuiltProgram;
  std::optional<TFailure> failure;
};
using TDeltaEvent = std::function<void(const TDeltaOutcome& Outcome)>;
// A request of the worker (the release file's, the package's, each redirect) has ended:
// for the log.
using THttpExchangeEvent = std::function<void(const http::THttpExchange& Exchange)>;

// What one worker is given. The check's digests and keys are checked by the decision
// (kSetting when one is not hex). With `memory` (download/release_state.h) the worker
// refuses a release older than one accepted or signed with a retired key, keeps a desktop
// left out of a staged rollout on the client it accepted before, and takes the installed
// program's digest from the memo while the file's identity has not changed and `programTrust`
// lets the memo stand; where it asks, the program is held from its hash on, let go before
// any download.
struct TUpdateWork {
  TUpdateCheck check;
  TInstallFiles files;
  // Every file of the install folder is reached through it; it outlives the worker.
  fs::FileSystem* fileSystem = &fs::Native();
  std::unique_ptr<TReleaseMemory> memory;
  // This machine's place in staged rollouts when machine policy gives one (rollout.h).
  std::optional<unsigned> rolloutBucket;
  std::chrono::milliseconds stallLimit = http::kDefaultStallLimit;
  std::chrono::milliseconds releaseTimeLimit = kReleaseTimeLimit;
  TDownloadProgressEvent onProgress;
  TDownloadErrorEvent onError;
  TDecisionEvent onDecision;
  TDeltaEvent onDelta;
  THttpExchangeEvent onExchange;
  http::TProxyPrompt onProxyPrompt;
  http::TProxyResolver resolveProxy = http::SystemProxyRoutes;
  TProgramTrust programTrust;  // of the install folder; untrusted unless the window says so
};

class TCorvaFileUpdateThread : public TThread {
 public:
  // Creates the worker and starts it; call on the UI thread. The callbacks are called on
  // the UI thread, by Synchronize. Throws (a std::exception) when no thread can be started.
  static void Start(TUpdateWork work);

 protected:
  void Execute() override;

 private:
  explicit TCorvaFileUpdateThread(TUpdateWork work);
  ~TCorvaFileUpdateThread() override = default;

  // Worker thread.
  std::string InstalledSha256();
  TFetchedRelease FetchRelease();
  std::optional<std::string> MachineId();
  void Remember(const TReleaseState& state);
  void FetchTargets(const TDecision& decision);
  bool TransferTargets(const std::vector<TTarget>& targets);
  void RebuildFromPatch(const TTarget& patch);
  void PatchFailed(const TTarget& patch, const TFailure& failure);
  void HttpWorkBegin(std::int32_t announcedSize);
  void HttpWork(std::int64_t count);
  void Fail(const TFailure& failure);
  // The temporary download kept for continuing or deleted, as `failure` asks.
  void DropDownloadAfter(const TFailure& failure);
  void NotifyDecision(const TDecision& decision, std::unique_ptr<fs::HeldFile> program);
  // Hands a request that ended to onExchange on the UI thread.
  void NotifyExchange(const http::THttpExchange& exchange);
  // Asks onProxyPrompt on the UI thread; nullopt (cancelled) without one.
  std::optional<http::TTypedCredential> PromptForProxy(const http::TProxyAddress& proxy, bool refused);

  // UI thread, by Synchronize.
  void NotifyProgress();
  void AbortDownload();

  TUpdateWork FWork;
  std::unique_ptr<http::THttpClient> FHttp;
  std::uint8_t FPercent = 0;
  // Written on the UI thread inside a Synchronize call only; the hand-over orders it.
  bool FCancelled = false;
  TReleaseState FState;                          // what FWork.memory holds, as updated
  std::unique_ptr<fs::HeldFile> FInstalledHold;  // the program as hashed, for the decision
  // The target being transferred; none while the release file comes.
  std::unique_ptr<TTargetTransfer> FTransfer;
};

}  // namespace corva
