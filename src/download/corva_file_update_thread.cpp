#include "download/corva_file_update_thread.h"

#include <chrono>
#include <exception>

#include "install/program_rebuild.h"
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

}  // namespace

void TCorvaFileUpdateThread::Start(TUpdateWork work) {
  auto* worker = new TCorvaFileUpdateThread(std::move(work));
  worker->FreeOnTerminate = true;
  try {
    worker->TThread::Start();
  } catch (...) {
    delete worker;
    throw;
  }
}

TCorvaFileUpdateThread::TCorvaFileUpdateThread(TUpdateWork work)
    : FWork(std::move(work)), FHttp(std::make_unique<http::THttpClient>()) {
  FHttp->OnWorkBegin = [this](std::int32_t announcedSize) { HttpWorkBegin(announcedSize); };
  FHttp->OnWork = [this](std::int64_t count) { HttpWork(count); };
  FHttp->StallLimit = FWork.stallLimit;
  FHttp->ResolveProxy = http::AskedOncePerHost(FWork.resolveProxy);
  FHttp->ProxyLogon = http::SystemProxyLogon(
      [this](const http::TProxyAddress& proxy, bool refused) { return PromptForProxy(proxy, refused); });
  FHttp->OnExchange = [this](const http::THttpExchange& exchange) { NotifyExchange(exchange); };
}

void TCorvaFileUpdateThread::Execute() {
  try {
    fs::FileSystem& fileSystem = *FWork.fileSystem;
    if (FWork.memory) FState = ReadReleaseState(*FWork.memory);
    if (InstallFolderIsLink(fileSystem, FWork.files))
      throw TFailure(TFailureKind::kFile, "the install folder is a link: " + FWork.files.FInstallDir);
    TDecisionInput input{FWork.check, {}, {}, std::nullopt, std::nullopt};
    if (FWork.check.mode != TCheckMode::kNone) input.installedSha256 = InstalledSha256();
    if (FWork.check.mode == TCheckMode::kSignedRelease) {
      input.release = FetchRelease();
      if (FCancelled) {
        // The user stopped the launcher while the release came: a fetch the cancel broke
        // fails as cancelled, one that ended reports nothing more.
        if (const auto* failure = std::get_if<TFailure>(&*input.release)) throw *failure;
        return;
      }
      input.machineId = MachineId();
      input.rolloutBucket = FWork.rolloutBucket;
      input.now = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    }
    input.remembered = FState;
    const TDecision decision = Decide(input);
    // With the accepted client installed, a new release's client counts as accepted only
    // once it is in place, which the window, installing it, writes (TDecision): a run that
    // ends before, killed or failed, leaves the installed client the accepted one.
    Remember(decision.rememberWithoutTargets ? *decision.rememberWithoutTargets : decision.remember);
    // Only the installed client's start keeps the program held: a package that is to
    // replace it must find it free to move.
    std::unique_ptr<fs::HeldFile> program = std::move(FInstalledHold);
    if (decision.action != TAction::kStartInstalled) program.reset();
    if (decision.action == TAction::kFail) throw *decision.failure;
    if (decision.action == TAction::kStartInstalled) RemoveTemporaryDownload(fileSystem, FWork.files);
    NotifyDecision(decision, std::move(program));
    if (decision.action == TAction::kFetch) FetchTargets(decision);
  } catch (const TFailure& e) {
    Fail(e);
  } catch (const std::exception& e) {
    Fail(TFailure(TFailureKind::kUnexpected, e.what()));
  } catch (...) {
    Fail(TFailure(TFailureKind::kUnexpected, "unknown exception"));
  }
}

// The decision's targets, and the report of 100 once one is in place (the installation
// runs inside it). When none comes in place, what is remembered then, and the accepted
// client started where the decision names one. A cancel ends the worker.
void TCorvaFileUpdateThread::FetchTargets(const TDecision& decision) {
  bool inPlace = false;
  try {
    inPlace = TransferTargets(decision.targets);
  } catch (const TFailure& failure) {
    if (FCancelled) {
      if (decision.rememberWithoutTargets) Remember(*decision.rememberWithoutTargets);
      throw;
    }
    const TDecision after = AfterTargetsFailed(decision, failure);
    if (after.action == TAction::kFail) throw;
    // The hold went before the transfer: where the folder asks for one, the accepted
    // program is hashed held again, and starts only when it is still the accepted one.
    std::unique_ptr<fs::HeldFile> program;
    if (FWork.programTrust.holdOpen) {
      THeldDigest hashed = HoldAndHash(FWork.files.FTargetExe);
      if (hashed.sha256.empty() || hashed.sha256 != after.remember.acceptedProgramSha256) throw;
      program = std::move(hashed.file);
    }
    DropDownloadAfter(failure);
    Remember(after.remember);
    NotifyDecision(after, std::move(program));
    return;
  }
  if (!inPlace) {
    if (decision.rememberWithoutTargets) Remember(*decision.rememberWithoutTargets);
    return;
  }
  FPercent = 100;
  Synchronize([this] { NotifyProgress(); });
}

// Each target in turn; the next one when one fails, and the last one's failure when all
// did. True once one is in place; false when a cancel ended it.
bool TCorvaFileUpdateThread::TransferTargets(const std::vector<TTarget>& targets) {
  if (targets.empty()) throw TFailure(TFailureKind::kUnexpected, "a decision to fetch names no target");
  for (std::size_t i = 0;; ++i) {
    FTransfer = std::make_unique<TTargetTransfer>(targets[i], *FWork.fileSystem, FWork.files);
    try {
      FTransfer->Run(*FHttp, FCancelled);
      if (FCancelled) break;
      if (targets[i].kind == TTarget::TKind::kPatch)
        RebuildFromPatch(targets[i]);
      else
        FTransfer->PutInPlace();
    } catch (const TFailure& failure) {
      if (FCancelled || i + 1 == targets.size()) throw;
      FTransfer->Discard();
      if (targets[i].kind == TTarget::TKind::kPatch) PatchFailed(targets[i], failure);
      continue;
    }
    return true;
  }
  // Cancelled: the transfer ended normally, and nothing more is reported.
  if (FHttp->Connected()) FHttp->Disconnect();
  FTransfer->KeepOrDiscard();
  return false;
}

// The patch checked, the program rebuilt beside the installed one and handed to the
// window; the patch itself goes.
void TCorvaFileUpdateThread::RebuildFromPatch(const TTarget& patch) {
  FTransfer->CheckComplete();
  fs::FileSystem& fileSystem = *FWork.fileSystem;
  std::uint64_t newSize = 0;
  if (const auto source = fileSystem.OpenForReading(FWork.files.FTempFile))
    newSize = patch::AnnouncedNewSize(*source).value_or(0);
  TDeltaOutcome outcome{patch.url, {}, std::nullopt};
  outcome.rebuiltProgram =
      RebuildProgram(fileSystem, FWork.files, FWork.files.FTempFile, patch.rebuiltSha256, [&](std::uint64_t written) {
        const std::uint8_t percent = RebuildPercent(written, newSize);
        if (percent != FPercent) {
          FPercent = percent;
          Synchronize([this] { NotifyProgress(); });
        }
        return !FCancelled;
      });
  FTransfer->Discard();
  Synchronize([&] {
    if (FWork.onDelta) FWork.onDelta(outcome);
  });
}

void TCorvaFileUpdateThread::PatchFailed(const TTarget& patch, const TFailure& failure) {
  FState.failedDeltaProgramSha256 = patch.rebuiltSha256;
  Remember(FState);
  const TDeltaOutcome outcome{patch.url, {}, failure};
  Synchronize([&] {
    if (FWork.onDelta) FWork.onDelta(outcome);
  });
}

void TCorvaFileUpdateThread::Fail(const TFailure& failure) {
  // The user asked to stop: whatever ended the transfer then is no failure of its own.
  const TFailure reported = FCancelled ? TFailure(TFailureKind::kCancelled, failure.what()) : failure;
  DropDownloadAfter(reported);
  Synchronize([&] {
    if (FWork.onError) FWork.onError(reported);
  });
}

void TCorvaFileUpdateThread::DropDownloadAfter(const TFailure& failure) {
  fs::FileSystem& fileSystem = *FWork.fileSystem;
  if (!KeepsDownloadAfter(failure.Kind())) {
    if (FTransfer)
      FTransfer->Discard();
    else
      RemoveTemporaryDownload(fileSystem, FWork.files);
  } else if (FTransfer) {
    FTransfer->KeepOrDiscard();
  } else if (!fileSystem.FileExists(FWork.files.PartialRecord())) {
    // An earlier run's download is kept only beside the record that describes it.
    RemoveTemporaryDownload(fileSystem, FWork.files);
  }
}

void TCorvaFileUpdateThread::NotifyDecision(const TDecision& decision, std::unique_ptr<fs::HeldFile> program) {
  Synchronize([&] {
    if (FWork.onDecision) FWork.onDecision(decision, std::move(program));
  });
}

// Hashed once; with a memory, not at all while the program's identity is the one its
// remembered digest was computed of and the folder lets the memo stand. Where the folder
// asks for it, the program stays held as hashed, for the decision.
std::string TCorvaFileUpdateThread::InstalledSha256() {
  const std::string& path = FWork.files.FTargetExe;
  const bool memoAllowed = FWork.programTrust.memoAllowed;
  const auto before = FWork.memory ? ReadFileIdentity(path) : std::nullopt;
  if (before) {
    if (auto remembered = RememberedDigest(FState, path, *before, memoAllowed)) return *remembered;
  }
  THeldDigest hashed = HoldAndHash(path);
  if (FWork.programTrust.holdOpen) FInstalledHold = std::move(hashed.file);
  // Remembered only when nothing changed the file while it was read.
  if (memoAllowed && before && !hashed.sha256.empty() && ReadFileIdentity(path) == before) {
    FState.programMemo = TProgramMemo{path, *before, hashed.sha256};
    Remember(FState);
  } else if (!memoAllowed && FState.programMemo) {
    // Left from when the folder was trusted, it would vouch for bytes rewritten since.
    FState.programMemo.reset();
    Remember(FState);
  }
  return hashed.sha256;
}

void TCorvaFileUpdateThread::Remember(const TReleaseState& state) {
  if (!FWork.memory) return;
  FState = state;
  WriteReleaseState(*FWork.memory, FState);
}

std::optional<std::string> TCorvaFileUpdateThread::MachineId() {
  if (!FWork.memory) return std::nullopt;
  return FWork.memory->MachineId();
}

// The release file the URL names, read and verified with the site's keys. Its transfer is
// reported at 0 percent, so that the window shows it and its Cancel stops it.
TFetchedRelease TCorvaFileUpdateThread::FetchRelease() {
  TLimitedStringSink file;
  try {
    // Past every cache on the way: an office proxy must not keep an old release.
    FHttp->Get(FWork.check.url, file, {std::nullopt, true, FWork.releaseTimeLimit});
  } catch (const TFailure& failure) {
    return failure;
  }
  return ReadRelease(file.text, FWork.check.releaseKeys);
}

void TCorvaFileUpdateThread::HttpWorkBegin(std::int32_t announcedSize) {
  FPercent = FTransfer ? FTransfer->BeginBody(announcedSize) : 0;
  Synchronize([this] { NotifyProgress(); });
}

void TCorvaFileUpdateThread::HttpWork(std::int64_t count) {
  if (FCancelled) {
    if (FHttp->Connected()) FHttp->Disconnect();
    return;
  }
  if (FTransfer) FPercent = FTransfer->PercentAt(count);
  Synchronize([this] { NotifyProgress(); });
}

std::optional<http::TTypedCredential> TCorvaFileUpdateThread::PromptForProxy(const http::TProxyAddress& proxy,
                                                                             bool refused) {
  std::optional<http::TTypedCredential> typed;
  if (FWork.onProxyPrompt) Synchronize([&] { typed = FWork.onProxyPrompt(proxy, refused); });
  return typed;
}

void TCorvaFileUpdateThread::NotifyProgress() {
  if (!FWork.onProgress) return;
  bool cancel = false;
  FWork.onProgress(FPercent, cancel);
  if (cancel) AbortDownload();
}

void TCorvaFileUpdateThread::NotifyExchange(const http::THttpExchange& exchange) {
  if (FWork.onExchange) Synchronize([&] { FWork.onExchange(exchange); });
}

void TCorvaFileUpdateThread::AbortDownload() {
  FCancelled = true;
  FHttp->Disconnect();
}

}  // namespace corva
