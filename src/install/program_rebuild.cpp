/*
 * Applies a patch to the installed program and answers the path of a new file whose digest has
 * been checked. RebuildProgram opens both inputs and hands ApplyPatch a RebuiltProgram as its
 * sink, which writes and hashes each piece as it comes. A bad status becomes a TFailure; a good
 * one leads to HandOver, the only step that gives the file away. Until then path_ is set, so
 * whatever is thrown, the destructor deletes the file.
 */
#include "install/program_rebuild.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/ascii.h"
#include "platform/file_failure.h"
#include "platform/sha256.h"
#include "platform/zip/zip_names.h"

namespace corva {
namespace {

// The rebuilt program's file: hashed as it is written, removed on every way out but the
// one that hands it over.
class RebuiltProgram : public ByteSink {
 public:
  RebuiltProgram(fs::FileSystem& fileSystem, const std::string& folder) : fileSystem_(fileSystem) {
    output_ = fileSystem.CreateTemporary(folder, zip::kTemporaryEntryPrefix, zip::kTemporaryEntrySuffix, path_);
    if (!output_) ThrowFileFailure(fileSystem, "rebuilt program: cannot be created in " + folder);
  }
  // A copy would hold the same path_, and whichever object went first would delete the other's
  // file.
  RebuiltProgram(const RebuiltProgram&) = delete;
  RebuiltProgram& operator=(const RebuiltProgram&) = delete;
  ~RebuiltProgram() override {
    if (path_.empty()) return;
    // Closed before the removal, because Windows by default refuses to delete a file that is still
    // open.
    output_.reset();
    fileSystem_.RemoveFile(path_);
  }

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (!output_->Write(data, size)) {
      // ApplyPatch passes on only a status, so the reason is stored here for RebuildProgram to
      // throw.
      writeFailure_ = FileFailure(fileSystem_, "rebuilt program: cannot be written");
      return false;
    }
    hash_.Update(data, size);
    return true;
  }

  // The reason the last Write answered false, taken at once.
  const TFailure& WriteFailure() const { return *writeFailure_; }

  // The complete program checked against `expected` and on the disk: its path, which
  // this object no longer removes.
  std::string HandOver(std::string_view expected) {
    // The release's digest may be in upper-case hex, hence the lowering. A mismatch throws with
    // path_ still set, so the wrong program is deleted.
    if (hash_.HexDigest() != LowerAscii(expected))
      throw TFailure(TFailureKind::kRebuiltDigest, "rebuilt program: another SHA-256 than the release's");
    if (!output_->Finish({})) ThrowFileFailure(fileSystem_, "rebuilt program: cannot be flushed");
    output_.reset();
    // The exchange leaves path_ empty, which the destructor takes as nothing to remove; a plain
    // move would not guarantee that.
    return std::exchange(path_, {});
  }

 private:
  fs::FileSystem& fileSystem_;
  std::string path_;
  std::unique_ptr<fs::OutputFile> output_;
  Sha256 hash_;
  std::optional<TFailure> writeFailure_;
};

std::unique_ptr<ByteSource> OpenOrThrow(fs::FileSystem& fileSystem, const std::string& path, const char* what) {
  auto source = fileSystem.OpenForReading(path);
  if (!source) ThrowFileFailure(fileSystem, std::string(what) + ": cannot be opened");
  return source;
}

// The kind of a patch's fault; the faults of the caller's files are told apart before.
TFailureKind PatchFailureKind(patch::PatchStatus status) {
  using patch::PatchStatus;
  switch (status) {
    case PatchStatus::kBadHeader:
      return TFailureKind::kPatchHeader;
    case PatchStatus::kBadControl:
      return TFailureKind::kPatchControl;
    case PatchStatus::kPastNewSize:
      return TFailureKind::kPatchOverrun;
    case PatchStatus::kSeekOutside:
      return TFailureKind::kPatchSeek;
    case PatchStatus::kStreamCut:
      return TFailureKind::kPatchCut;
    case PatchStatus::kStreamCorrupt:
      return TFailureKind::kPatchCorrupt;
    case PatchStatus::kTrailingBytes:
      return TFailureKind::kPatchTrailing;
    case PatchStatus::kCancelled:
      return TFailureKind::kCancelled;
    // RebuildProgram deals with these three before it calls here.
    case PatchStatus::kReadFailed:
    case PatchStatus::kSinkFailed:
    case PatchStatus::kOk:
      break;
  }
  return TFailureKind::kFile;
}

}  // namespace

std::string RebuildProgram(fs::FileSystem& fileSystem, const TInstallFiles& files, const std::string& patchFile,
                           std::string_view programSha256, const patch::PatchProgress& progress) {
  // Comes first, since a link would send the new file to another folder.
  if (InstallFolderIsLink(fileSystem, files))
    throw TFailure(TFailureKind::kFile, "rebuilt program: the install folder is a link");
  // Both inputs are opened before the temporary file is created, so a missing one leaves nothing
  // to clean up.
  const auto patchSource = OpenOrThrow(fileSystem, patchFile, "patch");
  const auto oldProgram = OpenOrThrow(fileSystem, files.FTargetExe, "installed program");
  RebuiltProgram rebuilt(fileSystem, files.FInstallDir);
  const patch::PatchStatus status = patch::ApplyPatch(*patchSource, *oldProgram, rebuilt, progress);
  // WriteFailure may be read only after a Write has answered false, which is what this status
  // reports; otherwise its optional is empty.
  if (status == patch::PatchStatus::kSinkFailed) throw rebuilt.WriteFailure();
  if (status == patch::PatchStatus::kReadFailed)
    throw TFailure(TFailureKind::kFile, "rebuilt program: the patch or the installed program cannot be read");
  if (status != patch::PatchStatus::kOk) throw TFailure(PatchFailureKind(status), "rebuilt program: patch refused");
  return rebuilt.HandOver(programSha256);
}

}  // namespace corva
