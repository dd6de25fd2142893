#include "platform/win/shell_link.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/texts.h"
#include "platform/win/ansi.h"
#include "platform/win/handles.h"

namespace corva::win {
namespace {

struct ShortcutProperties {
  std::string target;
  std::string arguments;
  std::string workingFolder;
  std::string description;
};

// Loads the link through the shell's own reader, as Explorer would.
ShortcutProperties ReadShortcut(const std::string& linkPath) {
  const OleInitScope ole;
  ComPtr<IShellLinkA> link;
  EXPECT_HRESULT_SUCCEEDED(
      ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.put_void()));
  ComPtr<IPersistFile> file;
  EXPECT_HRESULT_SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put_void()));
  EXPECT_HRESULT_SUCCEEDED(file->Load(AnsiToWide(linkPath).c_str(), STGM_READ));

  char buffer[INFOTIPSIZE] = {};
  ShortcutProperties properties;
  link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH);
  properties.target = buffer;
  buffer[0] = '\0';
  link->GetArguments(buffer, INFOTIPSIZE);
  properties.arguments = buffer;
  buffer[0] = '\0';
  link->GetWorkingDirectory(buffer, MAX_PATH);
  properties.workingFolder = buffer;
  buffer[0] = '\0';
  link->GetDescription(buffer, INFOTIPSIZE);
  properties.description = buffer;
  return properties;
}

bool FileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  UniqueFindHandle search(::FindFirstFileA((folder + "*").c_str(), &found));
  if (!search) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(search.get(), &found));
  return names;
}

// A fresh folder under %TEMP% holding an (empty) client program, removed afterwards.
class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, temp), 0u);
    folder_ = std::string(temp) + "corva_shell_link_" + std::to_string(::GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(::CreateDirectoryA(folder_.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryA((folder_ + "client").c_str(), nullptr));
    target_ = folder_ + "client\\Trevalion.exe";
    UniqueHandle file(::CreateFileA(target_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file);
  }
  void TearDown() override {
    for (const auto& name : FilesIn(folder_)) ::DeleteFileA((folder_ + name).c_str());
    ::DeleteFileA(target_.c_str());
    ::RemoveDirectoryA((folder_ + "client").c_str());
    ::RemoveDirectoryA(folder_.c_str());
  }

  std::string folder_;
  std::string target_;
};

TEST_F(ShellLinkTest, WritesTargetArgumentsFolderAndDescription) {
  const std::string linkPath = folder_ + "Client.lnk";
  CreateShortcut(target_, "", linkPath, "The client program");

  ASSERT_TRUE(FileExists(linkPath));
  const ShortcutProperties read = ReadShortcut(linkPath);
  EXPECT_EQ(read.target, target_);
  EXPECT_EQ(read.arguments, "");
  EXPECT_EQ(read.workingFolder, folder_ + "client\\");
  EXPECT_EQ(read.description, "The client program");
}

TEST_F(ShellLinkTest, KeepsArguments) {
  const std::string linkPath = folder_ + "WithArguments.lnk";
  CreateShortcut(target_, "http://srv/9068 --flag", linkPath, "d");
  EXPECT_EQ(ReadShortcut(linkPath).arguments, "http://srv/9068 --flag");
}

TEST_F(ShellLinkTest, ReplacesAnEarlierShortcut) {
  const std::string linkPath = folder_ + "Client.lnk";
  CreateShortcut(target_, "--old", linkPath, "first description, longer than the second");
  CreateShortcut(target_, "", linkPath, "second");

  const ShortcutProperties read = ReadShortcut(linkPath);
  EXPECT_EQ(read.arguments, "");
  EXPECT_EQ(read.description, "second");
  EXPECT_EQ(FilesIn(folder_).size(), 2u);  // the client folder and the one shortcut
}

TEST_F(ShellLinkTest, ChineseNameAndDescriptionInCodePage936) {
  if (::GetACP() != 936) GTEST_SKIP() << "needs the zh_CN locale (ANSI code page 936)";
  const std::string linkPath = folder_ + texts::kDefaultShortcutName + ".lnk";
  CreateShortcut(target_, "", linkPath, texts::kShortcutDescription);

  ASSERT_TRUE(FileExists(linkPath));
  EXPECT_EQ(ReadShortcut(linkPath).description, texts::kShortcutDescription);
}

TEST_F(ShellLinkTest, NameAFileCannotHoldLeavesNoShortcutSilently) {
  for (const char* name : {"a<b>.lnk", "what?.lnk", "pipe|name.lnk", "quote\"name.lnk"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(CreateShortcut(target_, "", folder_ + name, "d"));
  }
  EXPECT_EQ(FilesIn(folder_), std::vector<std::string>{"client"});
}

TEST_F(ShellLinkTest, MissingFolderLeavesNoShortcutSilently) {
  const std::string linkPath = folder_ + "no such folder\\Client.lnk";
  EXPECT_NO_THROW(CreateShortcut(target_, "", linkPath, "d"));
  EXPECT_FALSE(FileExists(linkPath));
}

TEST_F(ShellLinkTest, LeavesOleAsItFoundIt) {
  CreateShortcut(target_, "", folder_ + "Client.lnk", "d");
  // Had OLE (a single-threaded apartment) been left initialised, this would be refused.
  const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(result, S_OK);
  if (SUCCEEDED(result)) ::CoUninitialize();
}

TEST_F(ShellLinkTest, NestsInsideTheCallersApartment) {
  ASSERT_HRESULT_SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  CreateShortcut(target_, "", folder_ + "Client.lnk", "d");
  ::CoUninitialize();
  EXPECT_TRUE(FileExists(folder_ + "Client.lnk"));
}

struct FolderCase {
  const char* name;
  std::string path;
  std::string folder;
};

const FolderCase kFolderCases[] = {
    {"FullPath", "C:\\CorvaSoft\\Trevalion\\Trevalion.exe", "C:\\CorvaSoft\\Trevalion\\"},
    {"DriveRootFile", "D:\\Trevalion.exe", "D:\\"},
    {"BareName", "Trevalion.exe", ""},
    {"FolderOnly", "C:\\a\\", "C:\\a\\"},
    {"Empty", "", ""},
};

TEST(FolderOfPathTest, CutsAfterTheLastBackslash) {
  for (const auto& testCase : kFolderCases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(FolderOfPath(testCase.path), testCase.folder);
  }
}

TEST(FolderOfPathTest, TrailByteThatLooksLikeABackslashIsNoSeparator) {
  if (::GetACP() != 936) GTEST_SKIP() << "needs the zh_CN locale (ANSI code page 936)";
  // 0x95 0x5C is one character in code page 936.
  EXPECT_EQ(FolderOfPath("C:\\a\\\x95\x5C.exe"), "C:\\a\\");
}

}  // namespace
}  // namespace corva::win
