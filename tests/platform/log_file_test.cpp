// The log file over a file system in memory and a fixed clock: where it goes, how it stays
// within its bound, and that a log that cannot be written changes nothing.

#include "platform/log_file.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "support/forwarding_file_system.h"

namespace corva {
namespace {

using Files = std::map<std::string, std::string>;  // path -> content

constexpr TLogTime kNow{2026, 12, 18, 9, 30, 1, 42, 480};
const std::string kLine = "2026-12-18T09:30:01.042+08:00 pid=7 start version=1.0.0.0\n";
const std::string kLog = "/local/CorvaSoft/Trevalion/launcher.log";
const std::string kOldLog = "/local/CorvaSoft/Trevalion/launcher.1.log";

// Folders and files in memory; a disk of `capacity` bytes, and renames that fail when
// `refuseRenames` is set.
class MemoryFileSystem : public test::ForwardingFileSystem {
 public:
  Files files;
  std::set<std::string> folders;
  std::size_t capacity = SIZE_MAX;
  bool refuseRenames = false;

  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  bool DirectoryExists(const std::string& path) override { return folders.count(path) != 0; }
  bool CreateFolder(const std::string& path) override {
    if (files.count(path) != 0 || folders.count(Parent(path)) == 0) return false;
    return folders.insert(path).second;
  }
  std::string ChildPath(const std::string& folder, const std::string& name) override { return folder + "/" + name; }
  std::unique_ptr<fs::AppendFile> OpenForAppending(const std::string& path) override {
    if (folders.count(path) != 0 || folders.count(Parent(path)) == 0) return nullptr;
    return std::make_unique<MemoryAppendFile>(*this, files[path]);
  }
  bool MoveReplacing(const std::string& from, const std::string& to) override {
    if (refuseRenames || files.count(from) == 0 || folders.count(to) != 0) return false;
    files[to] = files[from];
    files.erase(from);
    return true;
  }

 private:
  class MemoryAppendFile : public fs::AppendFile {
   public:
    MemoryAppendFile(MemoryFileSystem& owner, std::string& content) : owner_(owner), content_(content) {}
    std::uint64_t Size() override { return content_.size(); }
    bool Append(const std::uint8_t* data, std::size_t size) override {
      if (owner_.Used() + size > owner_.capacity) return false;
      content_.append(reinterpret_cast<const char*>(data), size);
      return true;
    }

   private:
    MemoryFileSystem& owner_;
    std::string& content_;
  };

  static std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }
  std::size_t Used() const {
    std::size_t used = 0;
    for (const auto& [path, content] : files) used += content.size();
    return used;
  }
};

struct LogCase {
  const char* name;
  Files before;
  Files after;
  std::set<std::string> folders = {"/local", "/local/CorvaSoft", "/local/CorvaSoft/Trevalion"};
  std::string root = "/local";
  std::size_t capacity = SIZE_MAX;
  bool refuseRenames = false;
};

TEST(LogFile, AppendsWithinItsBoundAndChangesNothingElseWhenItCannot) {
  const std::string nearlyFull(kMaxLogSize - kLine.size() + 1, 'x');
  const std::string exactlyFull(kMaxLogSize - kLine.size(), 'x');
  const LogCase cases[] = {
      {"a new log", {}, {{kLog, kLine}}},
      {"added to the end", {{kLog, "earlier\n"}}, {{kLog, "earlier\n" + kLine}}},
      {"up to the bound exactly", {{kLog, exactlyFull}}, {{kLog, exactlyFull + kLine}}},
      {"past the bound: the log becomes the old one",
       {{kLog, nearlyFull}, {kOldLog, "oldest\n"}},
       {{kOldLog, nearlyFull}, {kLog, kLine}}},
      {"past the bound, the old one cannot be replaced: the line is dropped",
       {{kLog, nearlyFull}},
       {{kLog, nearlyFull}},
       {"/local", "/local/CorvaSoft", "/local/CorvaSoft/Trevalion"},
       "/local",
       SIZE_MAX,
       true},
      {"the missing folders are made", {}, {{kLog, kLine}}, {"/local"}},
      {"no root folder: no log", {}, {}, {}, ""},
      {"a root that does not exist: no log", {}, {}, {}},
      {"a file where a folder goes: no log",
       {{"/local/CorvaSoft", "a file"}},
       {{"/local/CorvaSoft", "a file"}},
       {"/local"}},
      {"a folder where the log goes: nothing written",
       {},
       {},
       {"/local", "/local/CorvaSoft", "/local/CorvaSoft/Trevalion", kLog}},
      {"a full disk: nothing written",
       {{kLog, "earlier\n"}},
       {{kLog, "earlier\n"}},
       {"/local", "/local/CorvaSoft", "/local/CorvaSoft/Trevalion"},
       "/local",
       10},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fileSystem;
    fileSystem.files = c.before;
    fileSystem.folders = c.folders;
    fileSystem.capacity = c.capacity;
    fileSystem.refuseRenames = c.refuseRenames;
    TLog log(
        fileSystem, c.root, {"CorvaSoft", "Trevalion"}, []() -> TLogTime { return kNow; }, 7);
    log.Write(TLogEvent("start").Add("version", "1.0.0.0"));
    Files after = fileSystem.files;
    std::erase_if(after, [](const auto& file) { return file.second.empty() && file.first == kLog; });
    EXPECT_EQ(after, c.after);
    for (const auto& [path, content] : after) EXPECT_LE(content.size(), kMaxLogSize) << path;
  }
}

TEST(LogFile, KeepsOneOldFileWhateverIsWritten) {
  MemoryFileSystem fileSystem;
  fileSystem.folders = {"/local"};
  TLog log(
      fileSystem, "/local", {"CorvaSoft", "Trevalion"}, []() -> TLogTime { return kNow; }, 7);
  const std::string detail(1000, 'd');
  for (int i = 0; i < 3000; ++i) log.Write(TLogEvent("request").Add("n", i).Add("detail", detail));
  EXPECT_EQ(fileSystem.files.size(), 2u);
  for (const auto& [path, content] : fileSystem.files) {
    EXPECT_LE(content.size(), kMaxLogSize) << path;
    EXPECT_EQ(content.back(), '\n') << path;  // whole lines only
  }
  EXPECT_GT(fileSystem.files[kOldLog].size(), kMaxLogSize - 1100);
  EXPECT_EQ(log.Path(), kLog);
}

}  // namespace
}  // namespace corva
