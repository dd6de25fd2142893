#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace corva {
namespace {

namespace stdfs = std::filesystem;
using Folder = std::map<std::string, std::string>;  // file name -> content

// A fresh folder with the given files; `Path` names a file in it as the seam takes it.
class TestFolder {
 public:
  explicit TestFolder(const Folder& files) {
    std::random_device random;
    root_ = stdfs::temp_directory_path() / ("corva-file-system-" + std::to_string(random()));
    stdfs::create_directories(root_ / "folder");
    for (const auto& [name, content] : files) std::ofstream(root_ / name, std::ios::binary) << content;
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder() {
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }

  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  Folder Files() const {
    Folder result;
    for (const auto& item : stdfs::directory_iterator(root_)) {
      if (!item.is_regular_file()) continue;
      std::ostringstream content;
      content << std::ifstream(item.path(), std::ios::binary).rdbuf();
      result[item.path().filename().string()] = content.str();
    }
    return result;
  }

 private:
  stdfs::path root_;
};

struct SeamCase {
  const char* label;
  Folder before;
  std::function<bool(fs::FileSystem&, const TestFolder&)> operation;
  bool expected;
  Folder after;
};

TEST(FileSystem, EachOperationAnswersAndChangesWhatItSays) {
  const Folder a{{"a", "1"}};
  const Folder ab{{"a", "1"}, {"b", "2"}};
  const SeamCase cases[] = {
      {"a file exists", a, [](auto& s, auto& f) { return s.FileExists(f.Path("a")); }, true, a},
      {"a folder is no file", {}, [](auto& s, auto& f) { return s.FileExists(f.Path("folder")); }, false, {}},
      {"a folder exists", {}, [](auto& s, auto& f) { return s.DirectoryExists(f.Path("folder")); }, true, {}},
      {"a file is no folder", a, [](auto& s, auto& f) { return s.DirectoryExists(f.Path("a")); }, false, a},
      {"rename to a free name",
       a,
       [](auto& s, auto& f) { return s.RenameFile(f.Path("a"), f.Path("b")); },
       true,
       {{"b", "1"}}},
      {"rename onto a file fails", ab, [](auto& s, auto& f) { return s.RenameFile(f.Path("a"), f.Path("b")); }, false,
       ab},
      {"rename of a missing file fails",
       {},
       [](auto& s, auto& f) { return s.RenameFile(f.Path("a"), f.Path("b")); },
       false,
       {}},
      {"move replacing a file",
       ab,
       [](auto& s, auto& f) { return s.MoveReplacing(f.Path("a"), f.Path("b")); },
       true,
       {{"b", "1"}}},
      {"keep a copy",
       a,
       [](auto& s, auto& f) { return s.KeepCopy(f.Path("a"), f.Path("b")); },
       true,
       {{"a", "1"}, {"b", "1"}}},
      {"keep a copy over a file fails", ab, [](auto& s, auto& f) { return s.KeepCopy(f.Path("a"), f.Path("b")); },
       false, ab},
      {"remove", a, [](auto& s, auto& f) { return s.RemoveFile(f.Path("a")); }, true, {}},
      {"remove a missing file fails", {}, [](auto& s, auto& f) { return s.RemoveFile(f.Path("a")); }, false, {}},
      {"a file could be deleted now", a, [](auto& s, auto& f) { return s.CouldBeDeletedNow(f.Path("a")); }, true, a},
      {"a missing file could not", {}, [](auto& s, auto& f) { return s.CouldBeDeletedNow(f.Path("a")); }, false, {}},
      {"the files of a folder", ab, [](auto& s, auto& f) { return s.FileNamesIn(f.Path("")).size() == 2; }, true, ab},
  };
  for (const SeamCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestFolder folder(c.before);
    fs::FileSystem& fileSystem = fs::Native();
    EXPECT_EQ(c.operation(fileSystem, folder), c.expected);
    EXPECT_EQ(folder.Files(), c.after);
  }
}

// A failure's system code, and which codes say that the disk is full (the worker's
// kDiskFull).
TEST(FileSystem, GivesTheSystemCodeOfAFailure) {
#ifdef _WIN32
  const std::uint32_t diskFull[] = {112, 39};  // ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
#else
  const std::uint32_t diskFull[] = {ENOSPC};
#endif
  for (std::uint32_t code : diskFull) EXPECT_TRUE(fs::IsDiskFull(code)) << code;
  TestFolder folder({});
  fs::FileSystem& fileSystem = fs::Native();
  ASSERT_FALSE(fileSystem.RenameFile(folder.Path("missing"), folder.Path("b")));
  const std::uint32_t code = fileSystem.LastErrorCode();
  EXPECT_NE(code, 0u);
  EXPECT_FALSE(fs::IsDiskFull(code));
}

}  // namespace
}  // namespace corva
