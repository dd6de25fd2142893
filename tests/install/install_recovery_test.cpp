#include "install/install_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "support/forwarding_file_system.h"

namespace corva {
namespace {

namespace stdfs = std::filesystem;
using Folder = std::map<std::string, std::string>;  // file name -> content

const std::string kOld = "MZ old program";
const std::string kNew = "MZ new program";

// A fresh install folder with the given files, some of them read-only.
class InstallFolder {
 public:
  InstallFolder(const Folder& files, const std::set<std::string>& readOnly) {
    std::random_device random;
    root_ = stdfs::temp_directory_path() / ("corva-recovery-" + std::to_string(random()));
    stdfs::create_directories(root_);
    for (const auto& [name, content] : files) std::ofstream(root_ / name, std::ios::binary) << content;
    for (const std::string& name : readOnly)
      stdfs::permissions(root_ / name,
                         stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                         stdfs::perm_options::remove);
  }
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;
  ~InstallFolder() {
    std::error_code ignored;
    for (const auto& item : stdfs::directory_iterator(root_, ignored))
      stdfs::permissions(item.path(), stdfs::perms::owner_all, ignored);
    stdfs::remove_all(root_, ignored);
  }

  TInstallFiles Files() const {
    return InstallFilesIn(root_.string() + static_cast<char>(stdfs::path::preferred_separator));
  }

  Folder Contents() const {
    Folder result;
    for (const auto& item : stdfs::directory_iterator(root_)) {
      std::ostringstream content;
      content << std::ifstream(item.path(), std::ios::binary).rdbuf();
      result[item.path().filename().string()] = content.str();
    }
    return result;
  }

  bool Writable(const std::string& name) const {
    return (stdfs::status(root_ / name).permissions() & stdfs::perms::owner_write) != stdfs::perms::none;
  }

 private:
  stdfs::path root_;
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
      {"files of other names stay",
       {{"Trevalion.exe", kOld}, {"readme.txt", "r"}, {"crv.txt", "c"}, {"mycrv.tmp", "m"}, {"tool.exe", "MZ"}},
       {{"Trevalion.exe", kOld}, {"readme.txt", "r"}, {"crv.txt", "c"}, {"mycrv.tmp", "m"}, {"tool.exe", "MZ"}}},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.label);
    InstallFolder folder(c.before, c.readOnly);
    const TInstallFiles files = folder.Files();
    RefusingFileSystem fileSystem(files, c.failingRenames, c.failingRemovals);
    RecoverInterruptedRun(fileSystem, files);
    EXPECT_EQ(folder.Contents(), c.after);
    // A second start finds nothing more to do.
    RecoverInterruptedRun(fileSystem, files);
    EXPECT_EQ(folder.Contents(), c.after);
  }
}

}  // namespace
}  // namespace corva
