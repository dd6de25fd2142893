#include "platform/log_file.h"

namespace corva {

TLog::TLog(fs::FileSystem& fileSystem, const std::string& root, const std::vector<std::string>& folders, TClock clock,
           std::uint32_t processId)
    : clock_(clock), processId_(processId) {
  if (root.empty()) return;
  std::string folder = root;
  for (const std::string& level : folders) {
    folder = fileSystem.ChildPath(folder, level);
    folders_.push_back(folder);
  }
  fileSystem_ = &fileSystem;
  path_ = fileSystem.ChildPath(folder, kLogFileName);
  oldPath_ = fileSystem.ChildPath(folder, kOldLogFileName);
}

void TLog::Write(const TLogEvent& event) {
  if (fileSystem_ == nullptr) return;
  const auto began = std::chrono::steady_clock::now();
  Append(FormatLogLine(clock_(), processId_, event));
  cost_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
}

void TLog::Write(std::string_view event,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> details) {
  if (fileSystem_ == nullptr) return;
  TLogEvent line(event);
  for (const auto& [key, value] : details) line.Add(key, value);
  Write(line);
}

// Nothing is touched before the first line: the program's own first file operation (which
// costs most under Wine) is not the log's.
std::unique_ptr<fs::AppendFile> TLog::OpenMakingFolders() {
  for (const std::string& folder : folders_) {
    if (!fileSystem_->DirectoryExists(folder)) fileSystem_->CreateFolder(folder);
  }
  return fileSystem_->OpenForAppending(path_);
}

// The file stays open between lines: an open costs more than the line. Past the bound it is
// opened again by its name first, since another launcher may have set it aside already:
// only a file that is still too large is set aside here.
void TLog::Append(const std::string& line) {
  if (!file_) file_ = OpenMakingFolders();
  if (file_ && file_->Size() + line.size() > kMaxLogSize) {
    file_ = fileSystem_->OpenForAppending(path_);
    if (file_ && file_->Size() > 0 && file_->Size() + line.size() > kMaxLogSize) {
      file_.reset();
      if (fileSystem_->MoveReplacing(path_, oldPath_)) file_ = fileSystem_->OpenForAppending(path_);
    }
  }
  // A write that failed (a full disk) is tried again, with a new handle, at the next line.
  if (file_ && !file_->Append(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())) file_.reset();
}

}  // namespace corva
