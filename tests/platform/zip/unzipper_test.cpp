#include "platform/zip/unzipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/win/ansi.h"
#endif
#include "platform/sha256.h"
#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_format.h"
#include "support/forwarding_file_system.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace corva {
namespace {

namespace stdfs = std::filesystem;

// A file's name as the launcher's ANSI text: the standard library reads narrow names as
// UTF-8 on Windows, so go through the wide name there.
std::string AnsiFileName(const stdfs::path& path) {
#ifdef _WIN32
  return win::WideToAnsi(path.filename().wstring());
#else
  return path.filename().string();
#endif
}
using test::Archive;
using test::Entry;

// A package file and an empty install folder in a fresh temporary folder.
class Workspace {
 public:
  Workspace() { stdfs::create_directories(root_ / "install"); }

  std::string Package(const std::string& bytes) const {
    std::ofstream(root_ / "package.zip", std::ios::binary) << bytes;
    return (root_ / "package.zip").string();
  }
  std::string InstallDir() const {
    return (root_ / "install").string() + static_cast<char>(stdfs::path::preferred_separator);
  }
  stdfs::path InstallPath(const std::string& name) const { return root_ / "install" / name; }

  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(InstallPath(name), std::ios::binary) << content;
  }

  // Every file and folder in the install folder, with the content of the files.
  std::map<std::string, std::string> Installed() const {
    std::map<std::string, std::string> result;
    for (const auto& item : stdfs::directory_iterator(root_ / "install")) {
      std::ostringstream content;
      if (item.is_regular_file()) content << std::ifstream(item.path(), std::ios::binary).rdbuf();
      result[AnsiFileName(item.path()) + (item.is_directory() ? "/" : "")] = content.str();
    }
    return result;
  }

 private:
  test::TTempFolder folder_{"corva-unzipper"};
  const stdfs::path& root_ = folder_.Root();
};

struct Events {
  std::vector<std::string> items;  // "name percent"
  std::vector<int> archive;
};

void Attach(Unzipper& unzipper, Events& events) {
  unzipper.OnArchiveItemProgress = [&events](const std::string& name, std::uint8_t progress, bool& abort) {
    events.items.push_back(name + " " + std::to_string(progress));
    EXPECT_FALSE(abort);
  };
  unzipper.OnArchiveProgress = [&events](std::uint8_t progress, bool& abort) {
    events.archive.push_back(progress);
    EXPECT_FALSE(abort);
  };
}

Events Extract(const Workspace& workspace, const std::string& archive, fs::FileSystem& fileSystem = fs::Native()) {
  Events events;
  Unzipper unzipper(fileSystem);
  Attach(unzipper, events);
  unzipper.SetFileName(workspace.Package(archive));
  unzipper.SetBaseDirectory(workspace.InstallDir());
  unzipper.ExtractFiles("*.exe");
  return events;
}

// "name" when the entry finished in a file of that name, "-" when it failed.
std::vector<std::string> ExtractGuarded(const Workspace& workspace, const std::string& archive) {
  std::vector<std::string> finished;
  Unzipper unzipper;
  unzipper.OnItemFinished = [&](const std::string&, const std::string& file) {
    finished.push_back(file.empty() ? "-" : AnsiFileName(file));
  };
  unzipper.SetFileName(workspace.Package(archive));
  unzipper.SetBaseDirectory(workspace.InstallDir());
  unzipper.SetStandIn(workspace.InstallDir() + "Trevalion.exe", workspace.InstallDir() + "Trevalion.exe.new");
  unzipper.ExtractFiles("*.exe");
  return finished;
}

const std::string kSmall = "MZ client";
const std::string kGbkName = "\xBF\xCD\xBB\xA7\xB6\xCB.exe";               // 客户端.exe in code page 936
const std::string kUtf8Name = "\xE5\xAE\xA2\xE6\x88\xB7\xE7\xAB\xAF.exe";  // 客户端.exe in UTF-8
// A UTF-8 name reaches the file system in the ANSI code page on Windows (936 in the tests
// under Wine); the host keeps the bytes.
#ifdef _WIN32
const std::string kUtf8NameAsWritten = kGbkName;
#else
const std::string kUtf8NameAsWritten = kUtf8Name;
#endif

struct ExtractCase {
  const char* label;
  std::map<std::string, std::string> before;  // files in the install folder beforehand
  test::ZipBuilderSpec archive;
  std::map<std::string, std::string> after;
  std::vector<std::string> items;  // item progress events
};

TEST(Unzipper, WritesMatchingEntriesUnderTheirBareNames) {
  const ExtractCase cases[] = {
      {"one program beside other files",
       {},
       Archive({Entry("readme.txt", "read me"), Entry("client.exe", kSmall), Entry("lib/x.dll", "dll")}),
       {{"client.exe", kSmall}},
       {"client.exe 100"}},
      {"program in a folder, extension in capitals",
       {},
       Archive({Entry("bin/", ""), Entry("Bin/Release/NEW.EXE", kSmall)}),
       {{"NEW.EXE", kSmall}},
       {"Bin/Release/NEW.EXE 100"}},
      {"two programs",
       {},
       Archive({Entry("a.exe", "first"), Entry("b.exe", "second")}),
       {{"a.exe", "first"}, {"b.exe", "second"}},
       {"a.exe 100", "b.exe 100"}},
      {"empty program", {}, Archive({Entry("empty.exe", "")}), {{"empty.exe", ""}}, {}},
      {"no program", {}, Archive({Entry("readme.txt", "read me")}), {}, {}},
      {"replaces a file of the same name",
       {{"client.exe", "old program"}},
       Archive({Entry("client.exe", kSmall)}),
       {{"client.exe", kSmall}},
       {"client.exe 100"}},
      {"encrypted entry skipped",
       {},
       Archive({Entry("locked.exe", kSmall).Flags(zip::kFlagEncrypted), Entry("ok.exe", kSmall)}),
       {{"ok.exe", kSmall}},
       {"ok.exe 100"}},
      {"unsupported method skipped, old file kept",
       {{"bz.exe", "old"}},
       Archive({Entry("bz.exe", kSmall).Method(12)}),
       {{"bz.exe", "old"}},
       {}},
      // Which fault the reader finds in an entry is its own table's matter; here, a fault
      // found once all the data is written and one found part way leave nothing behind.
      {"damaged, found at the end (crc): the file of its name untouched",
       {{"bad.exe", "old"}},
       Archive({Entry("bad.exe", kSmall).Crc(1)}),
       {{"bad.exe", "old"}},
       {"bad.exe 100"}},
      {"damaged, found part way (cut short): nothing left",
       {},
       Archive({Entry("short.exe", kSmall).Encoded(test::DeflateRaw(kSmall).substr(0, 4))}),
       {},
       {"short.exe 33"}},
      {"empty entry replaces the file of its name",
       {{"empty.exe", "old"}},
       Archive({Entry("empty.exe", "")}),
       {{"empty.exe", ""}},
       {}},
      {"damaged local header skipped",
       {},
       Archive({Entry("dmg.exe", kSmall).DamageLocalHeader(), Entry("ok.exe", kSmall)}),
       {{"ok.exe", kSmall}},
       {"ok.exe 100"}},
      {"folder entry with a program's name", {}, Archive({Entry("x.exe/", "")}), {}, {}},
      {"code page 936 name",
       {},
       Archive({Entry("bin/" + kGbkName, kSmall)}),
       {{kGbkName, kSmall}},
       {"bin/" + kGbkName + " 100"}},
      {"utf-8 name",
       {},
       Archive({Entry(kUtf8Name, kSmall).Flags(zip::kFlagUtf8)}),
       {{kUtf8NameAsWritten, kSmall}},
       {kUtf8NameAsWritten + " 100"}},
      {"hostile names stay inside the folder",
       {},
       Archive({Entry("../../evil.exe", "1"), Entry("C:\\Windows\\evil2.exe", "2"), Entry("/abs/evil3.exe", "3"),
                Entry("CON.exe", "4"), Entry("lpt1.EXE", "5"), Entry("a|b.exe", "6"), Entry("..", "7"),
                Entry("dir\\..\\", "8")}),
       {{"evil.exe", "1"}, {"evil2.exe", "2"}, {"evil3.exe", "3"}},
       {"../../evil.exe 100", "C:\\Windows\\evil2.exe 100", "/abs/evil3.exe 100"}},
  };
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(c.label);
    Workspace workspace;
    for (const auto& [name, content] : c.before) workspace.Put(name, content);
    const Events events = Extract(workspace, c.archive.Build());
    EXPECT_EQ(workspace.Installed(), c.after);
    EXPECT_EQ(events.items, c.items);
  }
}

TEST(Unzipper, ReportsItemProgressByWholePercentAndArchiveProgressPerEntry) {
  std::string big(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random() % 16);  // compressible, not trivially
  Workspace workspace;
  Events events;
  Unzipper unzipper;
  Attach(unzipper, events);
  unzipper.SetFileName(
      workspace.Package(Archive({Entry("big.exe", big), Entry("a.txt", "x"), Entry("b.exe", "y")}).Build()));
  EXPECT_EQ(events.archive, (std::vector<int>{33, 66, 100}));  // while the directory is read
  unzipper.SetBaseDirectory(workspace.InstallDir());
  unzipper.ExtractFiles("*.exe");
  EXPECT_EQ(events.archive, (std::vector<int>{33, 66, 100, 33, 66, 100, 100}));

  std::vector<int> bigPercents;
  for (const std::string& item : events.items) {
    if (item.rfind("big.exe ", 0) == 0) bigPercents.push_back(std::stoi(item.substr(8)));
  }
  ASSERT_GE(bigPercents.size(), 2u);
  EXPECT_GE(bigPercents.front(), 1);
  EXPECT_EQ(bigPercents.back(), 100);
  EXPECT_TRUE(std::is_sorted(bigPercents.begin(), bigPercents.end()));
  EXPECT_EQ(std::adjacent_find(bigPercents.begin(), bigPercents.end()), bigPercents.end());
  EXPECT_EQ(events.items.back(), "b.exe 100");
}

TEST(Unzipper, SetsTheModificationTimeButLeavesEveryFileWritable) {
  Workspace workspace;
  Extract(workspace,
          Archive({Entry("stamped.exe", kSmall).MadeBy(0x031E, 0100644u << 16).UnixTime(1700000000),
                   Entry("dos.exe", kSmall).MadeBy(20, zip::kDosReadOnly | zip::kDosHidden | zip::kDosSystem),
                   Entry("unix.exe", kSmall).MadeBy(0x031E, 0100555u << 16)})
              .Build());
  const auto written = stdfs::last_write_time(workspace.InstallPath("stamped.exe"));
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch());
  EXPECT_EQ(seconds.count(), 1700000000);
  for (const char* name : {"dos.exe", "unix.exe"}) {
    SCOPED_TRACE(name);
    const auto permissions = stdfs::status(workspace.InstallPath(name)).permissions();
    EXPECT_NE(permissions & stdfs::perms::owner_write, stdfs::perms::none);
  }
}

struct GuardCase {
  const char* label;
  std::map<std::string, std::string> before;
  test::ZipBuilderSpec archive;
  std::map<std::string, std::string> after;
  std::vector<std::string> finished;  // where each matching entry ended, "-" when it failed
};

// The guarded file stands for the installed program: no entry may write over it.
TEST(Unzipper, NeverWritesOverTheGuardedFile) {
  const std::string old = "MZ old program";
  const GuardCase cases[] = {
      {"named like it, other case",
       {{"Trevalion.exe", old}},
       Archive({Entry("bin/TREVALION.EXE", kSmall)}),
       {{"Trevalion.exe", old}, {"Trevalion.exe.new", kSmall}},
       {"Trevalion.exe.new"}},
      {"named like it, not installed yet",
       {},
       Archive({Entry("trevalion.exe", kSmall)}),
       {{"Trevalion.exe.new", kSmall}},
       {"Trevalion.exe.new"}},
      {"named like it, damaged (crc found once all is written): no stand-in either",
       {{"Trevalion.exe", old}},
       Archive({Entry("Trevalion.exe", kSmall).Crc(1)}),
       {{"Trevalion.exe", old}},
       {"-"}},
      {"named like it, empty",
       {{"Trevalion.exe", old}},
       Archive({Entry("Trevalion.exe", "")}),
       {{"Trevalion.exe", old}, {"Trevalion.exe.new", ""}},
       {"Trevalion.exe.new"}},
      {"another name",
       {{"Trevalion.exe", old}},
       Archive({Entry("client.exe", kSmall)}),
       {{"Trevalion.exe", old}, {"client.exe", kSmall}},
       {"client.exe"}},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.label);
    Workspace workspace;
    for (const auto& [name, content] : c.before) workspace.Put(name, content);
    EXPECT_EQ(ExtractGuarded(workspace, c.archive.Build()), c.finished);
    EXPECT_EQ(workspace.Installed(), c.after);
  }
}

// Another name of the same file, as a short-name alias is on Windows.
TEST(Unzipper, KnowsTheGuardedFileByItsOtherNames) {
  Workspace workspace;
  workspace.Put("Trevalion.exe", "MZ old program");
  stdfs::create_hard_link(workspace.InstallPath("Trevalion.exe"), workspace.InstallPath("TREVAL~1.EXE"));
  EXPECT_EQ(ExtractGuarded(workspace, Archive({Entry("TREVAL~1.EXE", kSmall)}).Build()),
            std::vector<std::string>{"Trevalion.exe.new"});
  EXPECT_EQ(workspace.Installed(), (std::map<std::string, std::string>{{"TREVAL~1.EXE", "MZ old program"},
                                                                       {"Trevalion.exe", "MZ old program"},
                                                                       {"Trevalion.exe.new", kSmall}}));
}

struct OpenFailureCase {
  const char* label;
  std::function<void(Unzipper&, const Workspace&)> act;
  std::function<bool(const EAbException&)> isExpected;
};

TEST(Unzipper, KeepsTheFailureClassesApart) {
  const auto fileName = [](std::string bytes) {
    return [bytes](Unzipper& unzipper, const Workspace& workspace) { unzipper.SetFileName(workspace.Package(bytes)); };
  };
  const OpenFailureCase cases[] = {
      {"missing package",
       [](Unzipper& unzipper, const Workspace& workspace) {
         unzipper.SetFileName(workspace.InstallDir() + "missing.zip");
       },
       [](const EAbException& e) { return dynamic_cast<const EAbFileNotFound*>(&e) != nullptr; }},
      {"empty package", fileName(""),
       [](const EAbException& e) { return dynamic_cast<const EAbBadStream*>(&e) != nullptr; }},
      {"error page saved as the package", fileName("<html><body>Not Found</body></html>"),
       [](const EAbException& e) { return dynamic_cast<const EAbUnhandledType*>(&e) != nullptr; }},
      {"damaged directory", fileName(Archive({Entry("a.exe", "x")}).EntryCount(5).Build()),
       [](const EAbException& e) { return dynamic_cast<const EAbZipInvalid*>(&e) != nullptr; }},
      {"entries sharing their data",
       fileName(Archive({Entry("a.exe", kSmall), Entry("b.exe", "").SharesDataOf(0)}).Build()),
       [](const EAbException& e) { return dynamic_cast<const EAbZipInvalid*>(&e) != nullptr; }},
      {"another digest",
       [](Unzipper& unzipper, const Workspace& workspace) {
         unzipper.SetFileName(workspace.Package(Archive({Entry("a.exe", "x")}).Build()), std::string(64, '0'));
       },
       [](const EAbException& e) { return dynamic_cast<const EAbDigestMismatch*>(&e) != nullptr; }},
      {"missing install folder",
       [](Unzipper& unzipper, const Workspace& workspace) {
         unzipper.SetFileName(workspace.Package(Archive({Entry("a.exe", "x")}).Build()));
         unzipper.SetBaseDirectory(workspace.InstallDir() + "gone");
       },
       [](const EAbException& e) { return dynamic_cast<const EAbNoSuchDirectory*>(&e) != nullptr; }},
  };
  for (const OpenFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    Workspace workspace;
    Unzipper unzipper;
    try {
      c.act(unzipper, workspace);
      ADD_FAILURE() << "no failure";
    } catch (const EAbException& e) {
      EXPECT_TRUE(c.isExpected(e)) << e.what();
    }
  }
}

TEST(Unzipper, ExtractsAPackageWhoseDigestMatchesInEitherCase) {
  const std::string archive = Archive({Entry("a.exe", kSmall)}).Build();
  Sha256 hash;
  hash.Update(archive.data(), archive.size());
  const std::string digest = hash.HexDigest();
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& expected : {digest, upper}) {
    Workspace workspace;
    Unzipper unzipper;
    unzipper.SetFileName(workspace.Package(archive), expected);
    unzipper.SetBaseDirectory(workspace.InstallDir());
    unzipper.ExtractFiles("*.exe");
    EXPECT_EQ(workspace.Installed(), (std::map<std::string, std::string>{{"a.exe", kSmall}}));
  }
}

// The native file system, except that a file named "in-use.exe" cannot be replaced and
// the disk fills up after 1 MiB of one file.
class FaultyFileSystem : public test::ForwardingFileSystem {
 public:
  std::unique_ptr<fs::OutputFile> CreateTemporary(const std::string& folder, const std::string& prefix,
                                                  const std::string& suffix, std::string& path) override {
    return std::make_unique<FillingOutput>(ForwardingFileSystem::CreateTemporary(folder, prefix, suffix, path));
  }
  bool MoveReplacing(const std::string& from, const std::string& to) override {
    return !to.ends_with("in-use.exe") && ForwardingFileSystem::MoveReplacing(from, to);
  }

 private:
  class FillingOutput : public fs::OutputFile {
   public:
    explicit FillingOutput(std::unique_ptr<fs::OutputFile> inner) : inner_(std::move(inner)) {}
    bool Write(const std::uint8_t* data, std::size_t size) override {
      written_ += size;
      return written_ <= (1u << 20) && inner_->Write(data, size);
    }
    bool Finish(const fs::FileStamp& stamp) override { return inner_->Finish(stamp); }

   private:
    std::unique_ptr<fs::OutputFile> inner_;
    std::size_t written_ = 0;
  };
};

TEST(Unzipper, SkipsAnEntryWhoseFileFailsAndLeavesNothingOfIt) {
  std::string big(2 << 20, 'a');
  std::mt19937 random(3);
  for (char& c : big) c = static_cast<char>(random());
  Workspace workspace;
  workspace.Put("disk-full.exe", "old");
  FaultyFileSystem fileSystem;
  const Events events = Extract(
      workspace,
      Archive({Entry("in-use.exe", kSmall), Entry("disk-full.exe", big).Method(0), Entry("ok.exe", kSmall)}).Build(),
      fileSystem);
  EXPECT_EQ(workspace.Installed(), (std::map<std::string, std::string>{{"disk-full.exe", "old"}, {"ok.exe", kSmall}}));
  EXPECT_EQ(events.items.back(), "ok.exe 100");
  EXPECT_EQ(events.archive.back(), 100);
}

}  // namespace
}  // namespace corva
