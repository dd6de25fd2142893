#include "platform/zip/unzipper.h"

#include <algorithm>
#include <memory>

#include "platform/ascii.h"
#include "platform/sha256.h"
#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_names.h"

namespace corva {
namespace {

std::uint8_t WholePercent(std::uint64_t done, std::uint64_t total) {
  if (done >= total) return 100;
  // done < total here, so the result stays below 100 in either form.
  constexpr std::uint64_t kExactLimit = UINT64_MAX / 100;
  return static_cast<std::uint8_t>(total <= kExactLimit ? done * 100 / total : done / (total / 100));
}

// A read-only, hidden or system program could not be replaced by the next update.
fs::FileStamp StampOf(const zip::ZipEntry& entry) {
  return fs::FileStamp{entry.dosDate, entry.dosTime, entry.unixModificationTime,
                       entry.DosAttributes() & zip::kDosArchive};
}

// An entry's file under its temporary name, removed on every way out unless it was
// renamed into place.
class PendingFile {
 public:
  explicit PendingFile(fs::FileSystem& fileSystem) : fileSystem_(fileSystem) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (!path_.empty()) fileSystem_.RemoveFile(path_);
  }
  std::string& Path() { return path_; }
  bool RenameTo(const std::string& path) {
    if (!fileSystem_.MoveReplacing(path_, path)) return false;
    path_.clear();
    return true;
  }

 private:
  fs::FileSystem& fileSystem_;
  std::string path_;
};

// Passes an entry's data to its file and raises the item progress event whenever the
// whole percent written changes; the count starts at 0 for each entry.
class ProgressSink : public zip::EntrySink {
 public:
  ProgressSink(fs::OutputFile& output, const zip::ZipEntry& entry, const std::string& itemName,
               const Unzipper::ItemProgressEvent& event, Sha256* hash)
      : output_(output), total_(entry.uncompressedSize), itemName_(itemName), event_(event), hash_(hash) {}

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (!output_.Write(data, size)) return false;
    if (hash_) hash_->Update(data, size);
    written_ += size;
    const std::uint8_t percent = WholePercent(written_, total_);
    if (percent == reported_) return true;
    reported_ = percent;
    bool abort = false;
    if (event_) event_(itemName_, percent, abort);
    return !abort;
  }

 private:
  fs::OutputFile& output_;
  std::uint64_t total_;
  const std::string& itemName_;
  const Unzipper::ItemProgressEvent& event_;
  Sha256* hash_;
  std::uint64_t written_ = 0;
  std::uint8_t reported_ = 0;
};

}  // namespace

Unzipper::Unzipper(fs::FileSystem& fileSystem) : fileSystem_(fileSystem) {}

void Unzipper::SetFileName(const std::string& path, std::string_view expectedSha256) {
  reader_.reset();
  package_.reset();
  if (!fileSystem_.FileExists(path)) throw EAbFileNotFound("file not found: " + path);
  package_ = fileSystem_.OpenForReading(path);
  if (!package_) throw EAbReadError("cannot open " + path);
  if (!expectedSha256.empty()) CheckDigest(expectedSha256);
  reader_.emplace(*package_, [this](std::uint8_t progress) { ReportArchiveProgress(progress); });
}

void Unzipper::CheckDigest(std::string_view expectedSha256) {
  if (!EqualsIgnoringAsciiCase(HexEncode(Sha256Of(*package_)), expectedSha256)) {
    throw EAbDigestMismatch("the package's SHA-256 digest is not the one expected");
  }
}

void Unzipper::SetBaseDirectory(const std::string& folder) {
  if (!fileSystem_.DirectoryExists(folder)) throw EAbNoSuchDirectory("no such folder: " + folder);
  baseDirectory_ = folder;
}

void Unzipper::SetStandIn(const std::string& guarded, const std::string& standIn) {
  guarded_ = guarded;
  standIn_ = standIn;
}

void Unzipper::ExtractFiles(std::string_view mask) {
  if (!reader_) throw EAbException("no archive is open");
  const std::uint64_t count = reader_->EntryCount();
  std::uint64_t visited = 0;
  reader_->ForEachEntry([&](const zip::ZipEntry& entry) {
    ExtractEntry(entry, mask);
    ReportArchiveProgress(WholePercent(++visited, count));
    return true;
  });
  ReportArchiveProgress(100);
}

void Unzipper::ExtractEntry(const zip::ZipEntry& entry, std::string_view mask) {
  if (entry.IsDirectory()) return;
  const std::string itemName = zip::DecodeEntryName(entry.name, entry.IsUtf8());
  const auto bareName = zip::ExtractedName(itemName, mask);
  if (!bareName) return;
  const std::string file = WriteEntry(entry, itemName, fileSystem_.ChildPath(baseDirectory_, std::string(*bareName)));
  if (OnItemFinished) OnItemFinished(itemName, file);
}

// The file that holds the entry afterwards, or "" when it failed.
std::string Unzipper::WriteEntry(const zip::ZipEntry& entry, const std::string& itemName, const std::string& path) {
  zip::EntryData data{};
  if (reader_->Locate(entry, data) != zip::EntryStatus::kOk) return {};
  PendingFile pending(fileSystem_);  // declared first: the file is closed before it is removed
  auto output = fileSystem_.CreateTemporary(baseDirectory_, zip::kTemporaryEntryPrefix, zip::kTemporaryEntrySuffix,
                                            pending.Path());
  if (!output) return {};
  std::optional<Sha256> hash;
  if (OnItemHashed) hash.emplace();
  ProgressSink sink(*output, entry, itemName, OnArchiveItemProgress, hash ? &*hash : nullptr);
  const bool complete = reader_->Decode(entry, data, sink) == zip::EntryStatus::kOk && output->Finish(StampOf(entry));
  output.reset();
  const std::string& destination = IsGuarded(path) ? standIn_ : path;
  if (!complete || !pending.RenameTo(destination)) return {};
  if (hash) OnItemHashed(itemName, hash->HexDigest());
  return destination;
}

// Compared by spelling as well, for when the guarded file does not exist yet.
bool Unzipper::IsGuarded(const std::string& path) {
  return !guarded_.empty() && (EqualsIgnoringAsciiCase(path, guarded_) || fileSystem_.SameFile(path, guarded_));
}

void Unzipper::ReportArchiveProgress(std::uint8_t progress) {
  bool abort = false;
  if (OnArchiveProgress) OnArchiveProgress(progress, abort);
  if (abort) throw EAbUserAbort("extraction stopped");
}

}  // namespace corva
