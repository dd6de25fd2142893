#include "platform/zip/unzipper.h"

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

zip::FileStamp StampOf(const zip::ZipEntry& entry) {
  constexpr std::uint32_t kRestored = zip::kDosReadOnly | zip::kDosHidden | zip::kDosSystem | zip::kDosArchive;
  return zip::FileStamp{entry.dosDate, entry.dosTime, entry.unixModificationTime, entry.DosAttributes() & kRestored};
}

// Passes an entry's data to its file and raises the item progress event whenever the
// whole percent written changes; the count starts at 0 for each entry.
class ProgressSink : public zip::EntrySink {
 public:
  ProgressSink(zip::OutputFile& output, const zip::ZipEntry& entry, const std::string& itemName,
               const Unzipper::ItemProgressEvent& event)
      : output_(output), total_(entry.uncompressedSize), itemName_(itemName), event_(event) {}

  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (!output_.Write(data, size)) return false;
    written_ += size;
    const std::uint8_t percent = WholePercent(written_, total_);
    if (percent == reported_) return true;
    reported_ = percent;
    bool abort = false;
    if (event_) event_(itemName_, percent, abort);
    return !abort;
  }

 private:
  zip::OutputFile& output_;
  std::uint64_t total_;
  const std::string& itemName_;
  const Unzipper::ItemProgressEvent& event_;
  std::uint64_t written_ = 0;
  std::uint8_t reported_ = 0;
};

}  // namespace

Unzipper::Unzipper(zip::FileSystem& fileSystem) : fileSystem_(fileSystem) {}

void Unzipper::SetFileName(const std::string& path) {
  reader_.reset();
  package_.reset();
  if (!fileSystem_.FileExists(path)) throw EAbFileNotFound("file not found: " + path);
  package_ = fileSystem_.OpenForReading(path);
  if (!package_) throw EAbReadError("cannot open " + path);
  reader_.emplace(*package_, [this](std::uint8_t progress) { ReportArchiveProgress(progress); });
}

void Unzipper::SetBaseDirectory(const std::string& folder) {
  if (!fileSystem_.DirectoryExists(folder)) throw EAbNoSuchDirectory("no such folder: " + folder);
  baseDirectory_ = folder;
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
  const std::string bareName(zip::BareName(itemName));
  if (!zip::MatchesMask(bareName, mask) || !zip::IsSafeFileName(bareName)) return;
  zip::EntryData data{};
  if (reader_->Locate(entry, data) != zip::EntryStatus::kOk) return;

  const std::string path = fileSystem_.ChildPath(baseDirectory_, bareName);
  auto output = fileSystem_.CreateOutput(path);
  if (!output) return;
  ProgressSink sink(*output, entry, itemName, OnArchiveItemProgress);
  if (reader_->Decode(entry, data, sink) == zip::EntryStatus::kOk && output->Finish(StampOf(entry))) return;
  output.reset();
  fileSystem_.RemoveFile(path);
}

void Unzipper::ReportArchiveProgress(std::uint8_t progress) {
  bool abort = false;
  if (OnArchiveProgress) OnArchiveProgress(progress, abort);
  if (abort) throw EAbUserAbort("extraction stopped");
}

}  // namespace corva
