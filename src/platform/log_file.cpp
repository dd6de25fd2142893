#include "platform/log_file.h"

namespace corva {

TLog::TLog(fs::FileSystem& fileSystem, const std::string& root, const std::vector<std::string>& folders, TClock clock,
           std::uint32_t processId)
    : clock_(std::move(clock)), processId_(processId) {
  if (root.empty()) return;
  const auto began = std::chrono::steady_clock::now();
  std::string folder = root;
  for (const std::string& level : folders) {
    folder = fileSystem.ChildPath(folder, level);
    if (!fileSystem.DirectoryExists(folder)) fileSystem.CreateFolder(folder);
  }
  fileSystem_ = &fileSystem;
  path_ = fileSystem.ChildPath(folder, kLogFileName);
  oldPath_ = fileSystem.ChildPath(folder, kOldLogFileName);
  cost_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
}

void TLog::Write(const TLogEvent& event) {
  if (fileSystem_ == nullptr) return;
  const auto began = std::chrono::steady_clock::now();
  Append(FormatLogLine(clock_(), processId_, event));
  cost_ += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
}

// Opened for each line: a file another launcher has just set aside is never written on.
void TLog::Append(const std::string& line) {
  auto file = fileSystem_->OpenForAppending(path_);
  if (!file) return;
  const std::uint64_t size = file->Size();
  if (size > 0 && size + line.size() > kMaxLogSize) {
    file.reset();
    if (!fileSystem_->MoveReplacing(path_, oldPath_)) return;
    file = fileSystem_->OpenForAppending(path_);
    if (!file) return;
  }
  file->Append(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
}

}  // namespace corva
