// Which installed client the launcher may start as it is.

#include "install/install_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/forwarding_file_system.h"

namespace corva::test {
namespace {

// Answers which paths are files and which are links from its two sets.
class SetFileSystem : public ForwardingFileSystem {
 public:
  // Paths are matched as exact strings, so a row has to spell a link the way ClientInstalled asks
  // for it: without the backslash at the end.
  SetFileSystem(std::set<std::string> files, std::set<std::string> links)
      : files_(std::move(files)), links_(std::move(links)) {}
  bool FileExists(const std::string& path) override { return files_.contains(path); }
  bool IsLink(const std::string& path) override { return links_.contains(path); }

 private:
  std::set<std::string> files_, links_;
};

// Both link rows keep the program file in place, so only the link can turn the answer to false;
// the folder itself and the one above it are tried apart.
TEST(InstallFiles, AClientIsInstalledWhereItsFolderIsNoLink) {
  const TInstallFiles files = InstallFilesIn("D:\\CorvaSoft\\Trevalion\\");
  const struct {
    const char* name;
    std::set<std::string> files, links;
    bool installed;
  } cases[] = {
      {"the program in its folder", {files.FTargetExe}, {}, true},
      {"no program", {}, {}, false},
      {"the folder is a link", {files.FTargetExe}, {"D:\\CorvaSoft\\Trevalion"}, false},
      {"the folder it lies in is a link", {files.FTargetExe}, {"D:\\CorvaSoft"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file system for each row keeps one row's links out of the next.
    SetFileSystem fileSystem(c.files, c.links);
    EXPECT_EQ(ClientInstalled(fileSystem, files), c.installed);
  }
}

}  // namespace
}  // namespace corva::test
