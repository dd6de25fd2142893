#include "install/install_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "install/partial_download.h"
#include "support/forwarding_file_system.h"
#include "support/temp_folder.h"

namespace corva {
namespace {

namespace stdfs = std::filesystem;
using Folder = std::map<std::string, std::string>;  // file name -> content

// A whole program of one section holding `text`, as program_image.h reads programs.
std::string Program(const std::string& text) {
  std::string image(0x80, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x40;
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  image[0x46] = 1;  // one section, no optional header
  const std::size_t section = 0x40 + 24;
  image[section + 16] = static_cast<char>(text.size());  // its data's size
  image[section + 20] = static_cast<char>(image.size());  // and place: right after the headers
  return image + text;
}

const std::string kOld = Program("old program");
const std::string kNew = Program("new program");
// What a power cut leaves of a program renamed into place before its data reached the disk.
const std::string kNewNeverWritten(kNew.size(), '\0');
const std::string kNewCutShort = kNew.substr(0, kNew.size() - 4);
// Entries that are not files: a folder, and a link to the named file.
const std::string kFolder = "<folder>";
// The record of a download of 10 bytes kept for continuing.
const std::string kRecord = FormatPartialRecord(
    {"http://h/p.zip", 10, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "\"v1\""});
std::string LinkTo(const std::string& name) { return "-> " + name; }

// A fresh install folder with the given files, some of them read-only.
class InstallFolder {
 public:
  InstallFolder(const Folder& files, const std::set<std::string>& readOnly) {
    for (const auto& [name, content] : files) {
      if (content == kFolder) {
        stdfs::create_directory(root_ / name);
      } else if (content.rfind("-> ", 0) == 0) {
        stdfs::create_symlink(content.substr(3), root_ / name);
      } else {
        std::ofstream(root_ / name, std::ios::binary) << content;
      }
    }
    for (const std::string& name : readOnly)
      stdfs::permissions(root_ / name,
                         stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                         stdfs::perm_options::remove);
  }

  const stdfs::path& Path() const { return root_; }

  TInstallFiles Files() const { return InstallFilesIn(folder_.Dir()); }

  Folder Contents() const {
    Folder result;
    for (const auto& item : stdfs::directory_iterator(root_)) {
      const std::string name = item.path().filename().string();
      if (item.is_symlink()) {
        result[name] = LinkTo(stdfs::read_symlink(item.path()).string());
      } else if (item.is_directory()) {
        result[name] = kFolder;
      } else {
        std::ostringstream content;
        content << std::ifstream(item.path(), std::ios::binary).rdbuf();
        result[name] = content.str();
      }
    }
    return result;
  }

  bool Writable(const std::string& name) const {
    return (stdfs::status(root_ / name).permissions() & stdfs::perms::owner_write) != stdfs::perms::none;
  }

 private:
  test::TTempFolder folder_{"corva-recovery"};
  const stdfs::path& root_ = folder_.Root();
};

// The system's files, except that the operations a row names fail on the files it names,
// and that deleting the installed program is a failure of the test whatever its state.
class RefusingFileSystem : public test::ForwardingFileSystem {
 public:
  RefusingFileSystem(const TInstallFiles& files, const std::set<std::string>& failingRenames,
                     const std::set<std::string>& failingRemovals)
      : files_(files), failingRenames_(failingRenames), failingRemovals_(failingRemovals) {}

  bool RenameFile(const std::string& from, const std::string& to) override {
    return !Names(failingRenames_, from) && ForwardingFileSystem::RenameFile(from, to);
  }
  bool RemoveFile(const std::string& path) override {
    if (path == files_.FTargetExe) ADD_FAILURE() << "the installed program was deleted";
    return !Names(failingRemovals_, path) && ForwardingFileSystem::RemoveFile(path);
  }

 private:
  bool Names(const std::set<std::string>& names, const std::string& path) const {
    return path.rfind(files_.FInstallDir, 0) == 0 && names.count(path.substr(files_.FInstallDir.size())) != 0;
  }

  const TInstallFiles& files_;
  const std::set<std::string>& failingRenames_;
  const std::set<std::string>& failingRemovals_;
};

struct RecoveryCase {
  const char* label;
  Folder before;
  Folder after;
  std::set<std::string> readOnly = {};
  std::set<std::string> failingRenames = {};   // files that cannot get another name
  std::set<std::string> failingRemovals = {};  // files that cannot be deleted
};

void ExpectRecovery(const RecoveryCase& c) {
  SCOPED_TRACE(c.label);
  InstallFolder folder(c.before, c.readOnly);
  const TInstallFiles files = folder.Files();
  RefusingFileSystem fileSystem(files, c.failingRenames, c.failingRemovals);
  RecoverInterruptedRun(fileSystem, files);
  EXPECT_EQ(folder.Contents(), c.after);
  // A second start finds nothing more to do, and says so.
  EXPECT_EQ(RecoverInterruptedRun(fileSystem, files).program, TRecoveryReport::TProgram::kUntouched);
  EXPECT_EQ(folder.Contents(), c.after);
}

// What a kill at each moment of an update leaves, and what the next start makes of it.
TEST(RecoverInterruptedRun, LeavesTheOldOrTheNewProgramInPlace) {
  const RecoveryCase cases[] = {
      {"nothing was interrupted", {{"Trevalion.exe", kOld}}, {{"Trevalion.exe", kOld}}},
      {"an empty folder", {}, {}},
      {"killed during the download",
       {{"Trevalion.exe", kOld}, {"CorvaKelZip.temp", "PK half"}},
       {{"Trevalion.exe", kOld}}},
      {"killed during the extraction",
       {{"Trevalion.exe", kOld},
        {"CorvaKelZip.Zip", "PK"},
        {"crv1A2B.tmp", "MZ ha"},
        {"CRV3.TMP", "MZ"},
        {"crvk2Jd9a.tmp", ""}},
       {{"Trevalion.exe", kOld}}},
      {"killed once the old program had its second name",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.old", kOld}, {"client.exe", kNew}, {"CorvaKelZip.Zip", "PK"}},
       {{"Trevalion.exe", kOld}, {"client.exe", kNew}}},
      {"killed at the rename prompt, the old program deleted",
       {{"Trevalion.exe.old", kOld}, {"client.exe", kNew}, {"CorvaKelZip.Zip", "PK"}},
       {{"Trevalion.exe", kOld}, {"client.exe", kNew}}},
      {"killed at the rename prompt, the entry named like the program",
       {{"Trevalion.exe.old", kOld}, {"Trevalion.exe.new", kNew}},
       {{"Trevalion.exe", kOld}}},
      {"killed once the new program was in place",
       {{"Trevalion.exe", kNew}, {"Trevalion.exe.old", kOld}},
       {{"Trevalion.exe", kNew}}},
      {"a first installation killed before the rename", {{"Trevalion.exe.new", kNew}}, {{"Trevalion.exe", kNew}}},
      {"a first installation killed with the entry under its own name",
       {{"client.exe", kNew}, {"CorvaKelZip.Zip", "PK"}},
       {{"client.exe", kNew}}},
      {"a new program left beside the installed one",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.new", kNew}},
       {{"Trevalion.exe", kOld}}},
      {"a read-only kept copy of a read-only program",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.old", kOld}},
       {{"Trevalion.exe", kOld}},
       {"Trevalion.exe", "Trevalion.exe.old"}},
      {"a read-only program put back", {{"Trevalion.exe.old", kOld}}, {{"Trevalion.exe", kOld}}, {"Trevalion.exe.old"}},
      // What the system refuses stays for the next start, and no program is lost.
      {"the kept program cannot be put back: the new one is",
       {{"Trevalion.exe.old", kOld}, {"Trevalion.exe.new", kNew}},
       {{"Trevalion.exe", kNew}},
       {},
       {"Trevalion.exe.old"}},
      {"neither the kept nor the new program can be put back",
       {{"Trevalion.exe.old", kOld}, {"Trevalion.exe.new", kNew}, {"CorvaKelZip.Zip", "PK"}},
       {{"Trevalion.exe.old", kOld}, {"Trevalion.exe.new", kNew}},
       {},
       {"Trevalion.exe.old", "Trevalion.exe.new"}},
      {"the kept program cannot be put back, no new one",
       {{"Trevalion.exe.old", kOld}, {"crv1A2B.tmp", "MZ ha"}},
       {{"Trevalion.exe.old", kOld}},
       {},
       {"Trevalion.exe.old"}},
      {"the kept and the new copies cannot be deleted",
       {{"Trevalion.exe", kNew}, {"Trevalion.exe.old", kOld}, {"Trevalion.exe.new", kNew}},
       {{"Trevalion.exe", kNew}, {"Trevalion.exe.old", kOld}, {"Trevalion.exe.new", kNew}},
       {},
       {},
       {"Trevalion.exe.old", "Trevalion.exe.new"}},
      {"leftovers of the download and the extraction cannot be deleted",
       {{"Trevalion.exe", kOld}, {"crv1A2B.tmp", "MZ ha"}, {"CorvaKelZip.temp", "PK half"}, {"CorvaKelZip.Zip", "PK"}},
       {{"Trevalion.exe", kOld}, {"crv1A2B.tmp", "MZ ha"}, {"CorvaKelZip.temp", "PK half"}, {"CorvaKelZip.Zip", "PK"}},
       {},
       {},
       {"crv1A2B.tmp", "CorvaKelZip.temp", "CorvaKelZip.Zip"}},
      {"a program that cannot be renamed is no reason to delete one",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.old", kOld}},
       {{"Trevalion.exe", kOld}},
       {},
       {"Trevalion.exe", "Trevalion.exe.old", "Trevalion.exe.new"}},
      // A power cut after the rename of a new program whose data never reached the disk.
      {"the new program reads as zeros: the kept one goes back",
       {{"Trevalion.exe", kNewNeverWritten}, {"Trevalion.exe.old", kOld}},
       {{"Trevalion.exe", kOld}}},
      {"the new program is cut short: the kept one goes back",
       {{"Trevalion.exe", kNewCutShort}, {"Trevalion.exe.old", kOld}, {"CorvaKelZip.Zip", "PK"}},
       {{"Trevalion.exe", kOld}}},
      {"a program that is not whole and nothing kept: it stays for the next update",
       {{"Trevalion.exe", kNewCutShort}, {"Trevalion.exe.new", kNew}},
       {{"Trevalion.exe", kNewCutShort}, {"Trevalion.exe.new", kNew}}},
      // Folders and links where the folder's files go are never moved, deleted or followed.
      {"a folder where the kept program goes",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.old", kFolder}},
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.old", kFolder}}},
      // A download kept for continuing stays only with its record, and the record only with it.
      {"a kept download and its record stay",
       {{"Trevalion.exe", kOld}, {"CorvaKelZip.temp", "PK half"}, {"CorvaKelZip.resume", kRecord}},
       {{"Trevalion.exe", kOld}, {"CorvaKelZip.temp", "PK half"}, {"CorvaKelZip.resume", kRecord}}},
      {"a record without its download goes",
       {{"Trevalion.exe", kOld}, {"CorvaKelZip.resume", kRecord}},
       {{"Trevalion.exe", kOld}}},
      {"a record that is not one goes with the download",
       {{"CorvaKelZip.temp", "PK half"}, {"CorvaKelZip.resume", kRecord.substr(1)}},
       {}},
      {"a download longer than its record's package goes with the record",
       {{"CorvaKelZip.temp", "PK half and more"}, {"CorvaKelZip.resume", kRecord}},
       {}},
      {"files of other names stay",
       {{"Trevalion.exe", kOld}, {"readme.txt", "r"}, {"crv.txt", "c"}, {"mycrv.tmp", "m"}, {"tool.exe", "MZ"}},
       {{"Trevalion.exe", kOld}, {"readme.txt", "r"}, {"crv.txt", "c"}, {"mycrv.tmp", "m"}, {"tool.exe", "MZ"}}},
  };
  for (const RecoveryCase& c : cases) ExpectRecovery(c);
}

// Links are made on the host: Wine makes none.
#ifndef _WIN32
TEST(RecoverInterruptedRun, FollowsNoLink) {
  const RecoveryCase cases[] = {
      {"a link where the kept program goes, no program: not put in place",
       {{"Trevalion.exe.old", LinkTo("planted.exe")}, {"planted.exe", kNew}},
       {{"Trevalion.exe.old", LinkTo("planted.exe")}, {"planted.exe", kNew}}},
      {"a link where the new program goes, no program: not put in place",
       {{"Trevalion.exe.new", LinkTo("planted.exe")}, {"planted.exe", kNew}},
       {{"Trevalion.exe.new", LinkTo("planted.exe")}, {"planted.exe", kNew}}},
      {"a link named like the program: the kept copy stays",
       {{"Trevalion.exe", LinkTo("planted.exe")}, {"Trevalion.exe.old", kOld}, {"planted.exe", kNew}},
       {{"Trevalion.exe", LinkTo("planted.exe")}, {"Trevalion.exe.old", kOld}, {"planted.exe", kNew}}},
      {"links named like the download, the package and an entry file stay, and what they name",
       {{"Trevalion.exe", kOld},
        {"CorvaKelZip.temp", LinkTo("a.txt")},
        {"CorvaKelZip.Zip", LinkTo("b.txt")},
        {"crv1A2B.tmp", LinkTo("c.txt")},
        {"a.txt", "a"},
        {"b.txt", "b"},
        {"c.txt", "c"}},
       {{"Trevalion.exe", kOld},
        {"CorvaKelZip.temp", LinkTo("a.txt")},
        {"CorvaKelZip.Zip", LinkTo("b.txt")},
        {"crv1A2B.tmp", LinkTo("c.txt")},
        {"a.txt", "a"},
        {"b.txt", "b"},
        {"c.txt", "c"}}},
  };
  for (const RecoveryCase& c : cases) ExpectRecovery(c);
}

// An install folder that is itself a link, or lies in one, is not touched at all.
TEST(RecoverInterruptedRun, LeavesAFolderThatIsALink) {
  const Folder leftovers = {{"Trevalion.exe.old", kOld}, {"CorvaKelZip.temp", "PK half"}};
  for (const bool parentIsLink : {false, true}) {
    SCOPED_TRACE(parentIsLink ? "the folder it lies in is a link" : "the folder is a link");
    InstallFolder root({}, {});
    const stdfs::path elsewhere = root.Path() / "elsewhere";
    const stdfs::path real = elsewhere / "Trevalion";
    stdfs::create_directories(real);
    for (const auto& [name, content] : leftovers) std::ofstream(real / name, std::ios::binary) << content;
    stdfs::path installDir = root.Path() / "Trevalion";
    if (parentIsLink) {
      stdfs::create_directory_symlink(elsewhere, root.Path() / "CorvaSoft");
      installDir = root.Path() / "CorvaSoft" / "Trevalion";
    } else {
      stdfs::create_directory_symlink(real, installDir);
    }
    RecoverInterruptedRun(fs::Native(), InstallFilesIn(installDir.string() + "/"));
    Folder left;
    for (const auto& item : stdfs::directory_iterator(real)) {
      std::ostringstream content;
      content << std::ifstream(item.path(), std::ios::binary).rdbuf();
      left[item.path().filename().string()] = content.str();
    }
    EXPECT_EQ(left, leftovers);
  }
}
#endif

}  // namespace
}  // namespace corva
