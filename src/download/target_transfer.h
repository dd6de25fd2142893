#pragma once

// TTargetTransfer: one target of a decision (download/update_decision.h) fetched into the
// temporary download and put in place. It owns the file, the body's hash, the continuation
// after a break and the percentage its bodies are at; it decides nothing beyond its own
// bytes. Runs on the worker thread.
//
// A target whose size and SHA-256 are known before its first byte (a release's, or a
// pinned digest once the first answer announced its length) is continued instead of
// fetched again: a transfer that breaks after progress (IsBreak) is asked again for the
// rest, up to kMaxContinuations times (download/package_answer.h says which answers are
// taken; a 200 starts the file again, a 416 is the end when the kept bytes are the whole
// package, else the file starts again). Beside the temporary download it keeps a record
// (install/partial_download.h) when the server named a validator; a later transfer of the
// same target continues it with If-Range. Without a known digest nothing of this happens.
//
// Errors: TFailure of the transfer's kind, or kPackageSize, kPackageRange, kPackageDigest,
// kFile and kDiskFull (with the system's code).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "download/update_decision.h"
#include "install/install_files.h"
#include "install/partial_download.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/http/http_client.h"
#include "platform/sha256.h"

namespace corva {

// Requests that ask for the rest of a target after a break, per run.
inline constexpr int kMaxContinuations = 3;

// The share of the progress bar a patch's download fills, in percent; its rebuild fills
// the rest, up to 99.
inline constexpr std::uint8_t kPatchDownloadShare = 50;
std::uint8_t RebuildPercent(std::uint64_t written, std::uint64_t newSize);

// A break that asking again for the rest can mend.
bool IsBreak(TFailureKind kind);
// A run that ended this way keeps its temporary download for the next start: the
// transfer's own failures and a cancel. What the bytes themselves, the site's settings or
// the disk caused starts over.
bool KeepsDownloadAfter(TFailureKind kind);

class TTargetTransfer : private http::THttpBodySink {
 public:
  // `target.sha256`, when not empty, is 64 hex digits (the decision checked it).
  TTargetTransfer(TTarget target, fs::FileSystem& fileSystem, const TInstallFiles& files);
  TTargetTransfer(const TTargetTransfer&) = delete;
  TTargetTransfer& operator=(const TTargetTransfer&) = delete;

  // Opens the temporary download (the kept one when it continues this target) and GETs the
  // target into it, asked again for the rest after a break while it may be. `cancelled` is
  // the user's request, set while a progress report is out; the transfer then ends.
  void Run(http::THttpClient& http, const bool& cancelled);
  // The target's size and digest checked and its record gone; the file stays the
  // temporary download (a patch is read from there).
  void CheckComplete();
  // CheckComplete, then the file moved in place as the package file.
  void PutInPlace();
  // Closes the temporary download; keeps it for the next start when its record says what
  // it is part of and it holds bytes, else removes it.
  void KeepOrDiscard();
  // Closes and removes the temporary download.
  void Discard();

  // The percentage to report at the begin of a body, and after each block of it: a
  // patch's download fills the bar's first half (kPatchDownloadShare), its rebuild the rest.
  std::uint8_t BeginBody(std::int32_t announcedSize);
  std::uint8_t PercentAt(std::int64_t count);

 private:
  void OpenDownloadFile();
  bool ContinueKeptDownload(const TPartialRecord& record);
  void StartFileAgain();
  void KeepRecordCurrent();
  bool Continuable() const { return FBodyHash && FExpectedSize; }
  const std::string& BodyDigest();
  std::uint8_t Shown(std::uint8_t percent) const;

  // Takes or refuses the final answer when a digest is expected (package_answer.h).
  void Begin(const http::TResponseHead& head) override;
  // The body goes into FStream and, when a digest is expected, through FBodyHash.
  void Write(const char* data, std::size_t size) override;

  TTarget FTarget;
  fs::FileSystem& FFileSystem;
  const TInstallFiles& FFiles;
  std::unique_ptr<fs::OutputFile> FStream;
  std::unique_ptr<Sha256> FBodyHash;
  std::string FBodyDigest;  // FBodyHash's answer, once asked
  // The target's, the kept download's record's, or for a pinned digest the first
  // answer's Content-Length: no body may run past it, and the package must have it.
  std::optional<std::uint64_t> FExpectedSize;
  bool FDownloadOpened = false;
  std::uint64_t FBodySize = 0;                // in the temporary download
  std::uint64_t FContinuedFrom = 0;           // where the body being read continues the file
  std::string FValidator;                     // the server's name for this version (If-Range)
  std::optional<http::TRangeRequest> FRange;  // what the request being read asked for
  std::int32_t FWorkCountMax = 0;             // the body's announced size, as progress counts it
  std::uint8_t FPercent = 0;
};

}  // namespace corva
