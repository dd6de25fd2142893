#pragma once

// TLog: the launcher's log file, appended by every start (platform/log_line.h says what a
// line holds). Each line is added with one write to a file opened for appending and shared
// with other writers, so launchers that run at once interleave whole lines (a launcher
// that holds the file while another sets it aside ends its lines in the old file). Past
// kMaxLogSize the file takes the old file's name (one old file is kept) and a new one
// begins. A log that cannot be written (no folder, a folder where the file goes, a full
// disk) is skipped without a word: nothing else changes, and the next line tries again.
// Not shared between threads: the UI thread writes every line.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/log_line.h"

namespace corva {

inline constexpr std::uint64_t kMaxLogSize = 1024 * 1024;
inline constexpr char kLogFileName[] = "launcher.log";
inline constexpr char kOldLogFileName[] = "launcher.1.log";

class TLog {
 public:
  // Now, in local time; a plain function: the system's, or a test's fixed time.
  using TClock = TLogTime (*)();

  // A log nobody writes: every line is dropped.
  TLog() = default;
  // The log in `root` + `folders` (made level by level when missing, at the first line);
  // `root` empty: no log.
  TLog(fs::FileSystem& fileSystem, const std::string& root, const std::vector<std::string>& folders, TClock clock,
       std::uint32_t processId);

  void Write(const TLogEvent& event);
  // The event with these details, in this order: the short form for text details.
  void Write(std::string_view event, std::initializer_list<std::pair<std::string_view, std::string_view>> details);
  // The time Write has taken in this process so far.
  std::chrono::microseconds Cost() const { return cost_; }
  // The log file's path; "" when there is no log.
  const std::string& Path() const { return path_; }

 private:
  void Append(const std::string& line);
  std::unique_ptr<fs::AppendFile> OpenMakingFolders();

  fs::FileSystem* fileSystem_ = nullptr;
  std::unique_ptr<fs::AppendFile> file_;
  std::vector<std::string> folders_;  // each level, the log's own folder last
  std::string path_;
  std::string oldPath_;
  TClock clock_ = nullptr;
  std::uint32_t processId_ = 0;
  std::chrono::microseconds cost_{0};
};

}  // namespace corva
