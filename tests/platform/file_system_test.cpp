/*
 * Runs the native file system against real temporary folders and checks both the answer of each
 * operation and the files it leaves behind. TestFolder sets up the starting files and reads them
 * back; the two table tests hand it, together with fs::Native(), to one small lambda per case. The
 * remaining tests cover what a table cannot show: holding a lock file, several threads appending
 * to one log, and the system code after a failure. Each case builds its own folder, so no case
 * depends on another having run.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace corva {
namespace {

namespace stdfs = std::filesystem;
using Folder = std::map<std::string, std::string>;  // file name -> content

// A fresh folder with the given files; `Path` names a file in it as the seam takes it.
class TestFolder {
 public:
  // Besides the given files there is always an empty subfolder named "folder", for the cases that
  // need a folder where a file is expected. Each stream is a temporary that closes at the end of
  // its statement, so the content is on disk before an operation runs. Binary mode keeps line ends
  // as given.
  explicit TestFolder(const Folder& files) {
    stdfs::create_directories(root_ / "folder");
    for (const auto& [name, content] : files) std::ofstream(root_ / name, std::ios::binary) << content;
  }

  // An empty name gives the root itself with a separator at its end, which is how the cases on
  // FileNamesIn ask for the whole folder.
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  // Reads back the regular files directly in the root; "folder" and links do not appear in the
  // result.
  Folder Files() const {
    Folder result;
    for (const auto& item : stdfs::directory_iterator(root_)) {
      // The link test has to come along with the other one: is_regular_file follows a link, so a
      // link to "target" would otherwise count as a second file with the same content.
      if (item.is_symlink() || !item.is_regular_file()) continue;
      std::ostringstream content;
      // The stream is new for each file on purpose. Inserting an empty file's buffer sets the fail
      // bit, which would keep a shared stream from taking the files after it; here the content is
      // simply an empty string.
      content << std::ifstream(item.path(), std::ios::binary).rdbuf();
      result[item.path().filename().string()] = content.str();
    }
    return result;
  }

 private:
  test::TTempFolder folder_{"corva-file-system"};
  // Initialised from folder_, so folder_ must stay declared before it: members are initialised in
  // the order of their declaration.
  const stdfs::path& root_ = folder_.Root();
};

// One row: the files before, the operation, its expected answer and the files after. A refused
// operation lists the same files before and after, which proves that it changed nothing.
struct SeamCase {
  const char* label;
  Folder before;
  std::function<bool(fs::FileSystem&, const TestFolder&)> operation;
  bool expected;
  Folder after;
};

// The answer alone would not do: a rename that says false but has already replaced the other file
// is caught only by the comparison of the files.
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
      {"continue after the last byte",
       a,
       [](auto& s, auto& f) {
         // The output is local to the lambda and so is closed before the files are read back.
         auto output = s.OpenToContinue(f.Path("a"));
         return output && output->Write(reinterpret_cast<const std::uint8_t*>("23"), 2);
       },
       true,
       {{"a", "123"}}},
      {"continue a missing file fails", {}, [](auto& s, auto& f) { return s.OpenToContinue(f.Path("a")) != nullptr; },
       false, {}},
      {"the files of a folder", ab, [](auto& s, auto& f) { return s.FileNamesIn(f.Path("")).size() == 2; }, true, ab},
      {"append to a file, which tells its size",
       a,
       [](auto& s, auto& f) {
         // The size is asked on the open handle: 1 for the "1" that is there, then 3 once "23" is
         // added. It therefore counts the bytes already in the file, not just those appended here.
         auto file = s.OpenForAppending(f.Path("a"));
         return file && file->Size() == 1 && file->Append(reinterpret_cast<const std::uint8_t*>("23"), 2) &&
                file->Size() == 3;
       },
       true,
       {{"a", "123"}}},
      {"append creates a missing file",
       {},
       [](auto& s, auto& f) {
         auto file = s.OpenForAppending(f.Path("a"));
         return file && file->Append(reinterpret_cast<const std::uint8_t*>("1"), 1);
       },
       true,
       a},
      {"two appenders add after each other",
       a,
       [](auto& s, auto& f) {
         // Both handles are open before either writes, and the writes alternate. Every append must
         // go to the end of the file as it is at that moment: if the first handle kept a position
         // of its own, its "4" would land on the "3" instead of giving "1234".
         auto first = s.OpenForAppending(f.Path("a"));
         auto second = s.OpenForAppending(f.Path("a"));
         return first && second && first->Append(reinterpret_cast<const std::uint8_t*>("2"), 1) &&
                second->Append(reinterpret_cast<const std::uint8_t*>("3"), 1) &&
                first->Append(reinterpret_cast<const std::uint8_t*>("4"), 1);
       },
       true,
       {{"a", "1234"}}},
      {"no append to a folder",
       {},
       [](auto& s, auto& f) { return s.OpenForAppending(f.Path("folder")) != nullptr; },
       false,
       {}},
  };
  for (const SeamCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestFolder folder(c.before);
    fs::FileSystem& fileSystem = fs::Native();
    EXPECT_EQ(c.operation(fileSystem, folder), c.expected);
    EXPECT_EQ(folder.Files(), c.after);
  }
}

// Links are made on the host: Wine makes none.
#ifndef _WIN32
// A link is never followed, moved, deleted or written: every operation on it fails, and
// both the link and the file it names stay as they were.
TEST(FileSystem, RefusesEveryOperationOnALink) {
  using Operation = std::function<bool(fs::FileSystem&, const TestFolder&)>;
  // Each operation returns true if it got through to the link, so false is the wanted answer in
  // every row. That is why the listing row asks for a size other than 1: only "target" may be
  // listed, and a listed link would make it 2.
  const std::pair<const char*, Operation> cases[] = {
      {"no file", [](auto& s, auto& f) { return s.FileExists(f.Path("link")); }},
      {"not among the files", [](auto& s, auto& f) { return s.FileNamesIn(f.Path("")).size() != 1; }},
      {"open", [](auto& s, auto& f) { return s.OpenForReading(f.Path("link")) != nullptr; }},
      {"create", [](auto& s, auto& f) { return s.CreateForWriting(f.Path("link")) != nullptr; }},
      {"append", [](auto& s, auto& f) { return s.OpenForAppending(f.Path("link")) != nullptr; }},
      {"continue", [](auto& s, auto& f) { return s.OpenToContinue(f.Path("link")) != nullptr; }},
      {"remove", [](auto& s, auto& f) { return s.RemoveFile(f.Path("link")); }},
      {"could be deleted", [](auto& s, auto& f) { return s.CouldBeDeletedNow(f.Path("link")); }},
      {"clear read-only", [](auto& s, auto& f) { return s.ClearReadOnly(f.Path("link")); }},
      {"rename", [](auto& s, auto& f) { return s.RenameFile(f.Path("link"), f.Path("moved")); }},
      {"move from", [](auto& s, auto& f) { return s.MoveReplacing(f.Path("link"), f.Path("moved")); }},
      {"move onto", [](auto& s, auto& f) { return s.MoveReplacing(f.Path("target"), f.Path("link")); }},
      {"keep a copy", [](auto& s, auto& f) { return s.KeepCopy(f.Path("link"), f.Path("copy")); }},
  };
  for (const auto& [label, operation] : cases) {
    SCOPED_TRACE(label);
    TestFolder folder(Folder{{"target", "t"}});
    // The target is relative and is resolved from the folder the link stands in, not from the
    // working directory.
    stdfs::create_symlink("target", folder.Path("link"));
    fs::FileSystem& fileSystem = fs::Native();
    // Makes sure the link is there and seen as one; otherwise an operation could fail merely
    // because the file is missing, and the case would prove nothing.
    ASSERT_TRUE(fileSystem.IsLink(folder.Path("link")));
    EXPECT_FALSE(operation(fileSystem, folder));
    // Also shows that no "moved" or "copy" has appeared. Files() leaves links out, so the link
    // itself needs the check that follows.
    EXPECT_EQ(folder.Files(), (Folder{{"target", "t"}}));
    EXPECT_TRUE(stdfs::is_symlink(folder.Path("link")));
  }
  TestFolder folder(Folder{});
  stdfs::create_directory_symlink("folder", folder.Path("folder-link"));
  // With a slash at the end, POSIX path lookup goes through the link to the folder behind it.
  // IsLink must still answer for the link itself.
  EXPECT_TRUE(fs::Native().IsLink(folder.Path("folder-link") + "/"));
  EXPECT_FALSE(fs::Native().IsLink(folder.Path("folder")));
}
#endif

// One holder at a time; a folder that refuses the file is no holder.
TEST(FileSystem, HoldsAFileForOneHolderAtATime) {
  TestFolder folder(Folder{});
  fs::FileSystem& fileSystem = fs::Native();
  // Starts as true so that the check after the first hold proves the call cleared it.
  bool busy = true;
  auto first = fileSystem.HoldExclusively(folder.Path("lock"), busy);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(busy);
  // Null has two meanings, and the flag tells them apart: true when somebody else holds the file,
  // false when the file cannot be opened at all, as in the folder that does not exist below.
  EXPECT_EQ(fileSystem.HoldExclusively(folder.Path("lock"), busy), nullptr);
  EXPECT_TRUE(busy);
  // Letting go of the holder frees the file; there is no separate call for it.
  first.reset();
  EXPECT_NE(fileSystem.HoldExclusively(folder.Path("lock"), busy), nullptr);
  EXPECT_FALSE(busy);
  EXPECT_EQ(fileSystem.HoldExclusively(folder.Path("missing/lock"), busy), nullptr);
  EXPECT_FALSE(busy);
}

// Launchers that run at once add to one log: writers on handles of their own, at the same
// moment, each line whole at the end and none written over.
TEST(FileSystem, AppendsFromWritersAtOnceLandWhole) {
  TestFolder folder(Folder{});
  constexpr int kWriters = 3;
  constexpr int kLines = 300;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    // The writer's number is captured by value because the loop goes on changing it while the
    // threads run. The folder is captured by reference, which is sound since all threads are
    // joined before it goes away. A failed ASSERT leaves only this lambda, not the test.
    writers.emplace_back([&folder, writer] {
      auto file = fs::Native().OpenForAppending(folder.Path("log"));
      ASSERT_NE(file, nullptr);
      const std::string line = "writer " + std::to_string(writer) + " says one whole line\n";
      for (int i = 0; i < kLines; ++i)
        ASSERT_TRUE(file->Append(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    });
  }
  // The log may be read only after every writer is done.
  for (std::thread& writer : writers) writer.join();
  std::map<std::string, int> counts;
  std::istringstream lines(folder.Files().at("log"));
  // Counts equal lines, as the order among the writers is not fixed. A torn or mixed line would
  // turn up as a key of its own, and a line written over would leave a count below 300; whole, the
  // log has 3 * 300 = 900 lines.
  for (std::string line; std::getline(lines, line);) ++counts[line];
  const std::map<std::string, int> expected{{"writer 0 says one whole line", kLines},
                                            {"writer 1 says one whole line", kLines},
                                            {"writer 2 says one whole line", kLines}};
  EXPECT_EQ(counts, expected);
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
  // Read straight after the failed call, since later system calls may replace the code.
  const std::uint32_t code = fileSystem.LastErrorCode();
  EXPECT_NE(code, 0u);
  // A missing file must not be taken for a full disk, even though both reach the caller as a plain
  // false.
  EXPECT_FALSE(fs::IsDiskFull(code));
}

}  // namespace
}  // namespace corva
