#include "window/installation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "platform/win/ansi.h"
#include "platform/win/handles.h"
#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_format.h"
#include "support/zip_builder.h"
#include "window/texts.h"

namespace corva {
namespace {

namespace stdfs = std::filesystem;
using test::Archive;
using test::Entry;

const std::string kOld = "MZ old program";
const std::string kNew = "MZ new program";

// An install folder of its own, holding the package; files are held open without
// sharing, as a running or scanned program is.
class InstallFolder {
 public:
  InstallFolder() {
    char temp[MAX_PATH + 1] = {};
    ::GetTempPathA(sizeof temp, temp);
    dir_ = std::string(temp) + "corva_installation_" + std::to_string(::GetCurrentProcessId()) + "\\";
    stdfs::remove_all(Native(dir_));
    stdfs::create_directories(Native(dir_));
  }
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;
  ~InstallFolder() {
    locks_.clear();
    for (const auto& item : stdfs::directory_iterator(Native(dir_))) {
      ::SetFileAttributesW(item.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    stdfs::remove_all(Native(dir_));
  }

  TInstallFiles Files() const {
    return InstallFilesIn(dir_);
  }
  const std::string& Dir() const { return dir_; }
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(Native(dir_ + name), std::ios::binary) << content;
  }
  void Lock(const std::string& name) {
    locks_[name] = win::UniqueHandle(
        ::CreateFileA((dir_ + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(locks_[name].valid()) << name;
  }
  void Release(const std::string& name) { locks_.erase(name); }

  // Every file in the folder with its content, once every file is let go.
  std::map<std::string, std::string> Installed() {
    locks_.clear();
    std::map<std::string, std::string> result;
    for (const auto& item : stdfs::directory_iterator(Native(dir_))) {
      std::ostringstream content;
      content << std::ifstream(item.path(), std::ios::binary).rdbuf();
      result[win::WideToAnsi(item.path().filename().wstring())] = content.str();
    }
    return result;
  }

 private:
  static stdfs::path Native(const std::string& ansi) { return stdfs::path(win::AnsiToWide(ansi)); }

  std::string dir_;
  std::map<std::string, win::UniqueHandle> locks_;
};

// What a box showed and what the user does about it.
enum class Box { kUnzipFailed, kMissingTarget, kDelete, kRename };

struct Answer {
  Answer(Box shown, TPromptAnswer given = TPromptAnswer::kAbort, std::vector<std::string> letGo = {},
         std::vector<std::string> take = {})
      : box(shown), answer(given), release(std::move(letGo)), lock(std::move(take)) {}

  Box box;
  TPromptAnswer answer;              // for the Abort / Retry / Ignore boxes
  std::vector<std::string> release;  // files let go before answering
  std::vector<std::string> lock;     // files taken before answering
};

// Answers the boxes in the order a test expects them, locking and releasing files as a
// user closing programs or a virus scanner would.
class ScriptedPrompt : public TInstallPrompt {
 public:
  ScriptedPrompt(InstallFolder& folder, std::vector<Answer> script) : folder_(folder), script_(std::move(script)) {}

  void SetStatusText(const std::string& text) override {
    if (text != texts::kStatusInstalling) return;
    // The package is open for the extraction: nobody may write to it now.
    const win::UniqueHandle writer(::CreateFileA(folder_.Files().FPackageFile.c_str(), GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer.valid()) << "the package can be written while it is extracted";
  }
  void ShowError(const std::string& text) override { Next(text); }
  TPromptAnswer AskAbortRetryIgnore(const std::string& text) override { return Next(text); }

  bool Done() const { return next_ == script_.size(); }

 private:
  TPromptAnswer Next(const std::string& text) {
    if (next_ == script_.size()) {
      ADD_FAILURE() << "a box more than expected";
      return TPromptAnswer::kAbort;
    }
    const Answer& answer = script_[next_++];
    EXPECT_EQ(text.rfind(Start(answer.box), 0), 0u) << "box " << next_;
    for (const std::string& name : answer.release) folder_.Release(name);
    for (const std::string& name : answer.lock) folder_.Lock(name);
    return answer.answer;
  }

  // The text each box starts with.
  std::string Start(Box box) const {
    const std::string target = folder_.Files().FTargetExe;
    const auto upTo = [&](const char* format) {
      const std::string text(format);
      return text.substr(0, text.find("%s")) + target;
    };
    switch (box) {
      case Box::kUnzipFailed:
        return texts::kMsgUnzipFailed;
      case Box::kMissingTarget:
        return upTo(texts::kFmtMissingTarget);
      case Box::kDelete:
        return upTo(texts::kFmtDeleteFailed);
      case Box::kRename:
        return upTo(texts::kFmtRenameFailed);
    }
    return {};
  }

  InstallFolder& folder_;
  std::vector<Answer> script_;
  std::size_t next_ = 0;
};

std::string DigestOf(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

enum class Outcome { kTrue, kFalse, kThrows };

struct InstallCase {
  const char* label;
  std::map<std::string, std::string> before;  // besides the package
  std::string package;
  std::vector<std::string> locked;  // held from the start
  std::vector<Answer> boxes;
  Outcome outcome;
  std::map<std::string, std::string> after;
  std::optional<std::string> digest = std::nullopt;
  std::vector<std::string> readOnly = {};  // marked read-only from the start
};

const std::string kClient = Archive({Entry("readme.txt", "read me"), Entry("bin/client.exe", kNew)}).Build();
const std::string kNamedLikeTarget = Archive({Entry("bin/TREVALION.EXE", kNew)}).Build();
constexpr auto kAbort = TPromptAnswer::kAbort;
constexpr auto kRetry = TPromptAnswer::kRetry;
constexpr auto kIgnore = TPromptAnswer::kIgnore;

TEST(Installation, LeavesTheOldProgramOrTheNewOneOnEveryWayOut) {
  const std::map<std::string, std::string> oldOnly{{"Trevalion.exe", kOld}};
  const std::map<std::string, std::string> newOnly{{"Trevalion.exe", kNew}};
  const std::map<std::string, std::string> oldAndClient{{"Trevalion.exe", kOld}, {"client.exe", kNew}};
  const InstallCase cases[] = {
      {"first installation", {}, kClient, {}, {}, Outcome::kTrue, newOnly},
      {"replaces the old program", oldOnly, kClient, {}, {}, Outcome::kTrue, newOnly},
      {"old program held, Retry once it is let go",
       oldOnly,
       kClient,
       {"Trevalion.exe"},
       {{Box::kDelete, kRetry, {"Trevalion.exe"}}},
       Outcome::kTrue,
       newOnly},
      {"old program held, Abort",
       oldOnly,
       kClient,
       {"Trevalion.exe"},
       {{Box::kDelete, kAbort}},
       Outcome::kFalse,
       oldAndClient},
      {"old program held, Ignore, then Abort the rename",
       oldOnly,
       kClient,
       {"Trevalion.exe"},
       {{Box::kDelete, kIgnore}, {Box::kRename, kAbort}},
       Outcome::kFalse,
       oldAndClient},
      {"old program held, Ignore both",
       oldOnly,
       kClient,
       {"Trevalion.exe"},
       {{Box::kDelete, kIgnore}, {Box::kRename, kIgnore}},
       Outcome::kTrue,
       oldAndClient},
      {"rename blocked after the delete: Retry, then Abort puts the old program back",
       oldOnly,
       kClient,
       {"Trevalion.exe"},
       {{Box::kDelete, kRetry, {"Trevalion.exe"}, {"client.exe"}}, {Box::kRename, kRetry}, {Box::kRename, kAbort}},
       Outcome::kFalse,
       oldAndClient},
      {"rename blocked after the delete: Ignore puts the old program back",
       oldOnly,
       kClient,
       {"Trevalion.exe"},
       {{Box::kDelete, kRetry, {"Trevalion.exe"}, {"client.exe"}}, {Box::kRename, kIgnore}},
       Outcome::kTrue,
       oldAndClient},
      {"rename blocked after the delete: Retry once it is let go",
       oldOnly,
       kClient,
       {"Trevalion.exe"},
       {{Box::kDelete, kRetry, {"Trevalion.exe"}, {"client.exe"}}, {Box::kRename, kRetry, {"client.exe"}}},
       Outcome::kTrue,
       newOnly},
      {"entry named like the program", oldOnly, kNamedLikeTarget, {}, {}, Outcome::kTrue, newOnly},
      {"entry named like the program, old one held, Abort",
       oldOnly,
       kNamedLikeTarget,
       {"Trevalion.exe"},
       {{Box::kDelete, kAbort}},
       Outcome::kFalse,
       oldOnly},
      {"entry named like the program, old one held, Ignore both",
       oldOnly,
       kNamedLikeTarget,
       {"Trevalion.exe"},
       {{Box::kDelete, kIgnore}, {Box::kRename, kIgnore}},
       Outcome::kTrue,
       oldOnly},
      {"entry named like the program, CRC mismatch",
       oldOnly,
       Archive({Entry("Trevalion.exe", kNew).Crc(7)}).Build(),
       {},
       {{Box::kMissingTarget}},
       Outcome::kFalse,
       oldOnly},
      {"entry named like the program, cut short",
       oldOnly,
       Archive({Entry("Trevalion.exe", kNew).Encoded(test::DeflateRaw(kNew).substr(0, 5))}).Build(),
       {},
       {{Box::kMissingTarget}},
       Outcome::kFalse,
       oldOnly},
      {"entry named like the program, more data than declared",
       oldOnly,
       Archive({Entry("Trevalion.exe", kNew).DeclaredSize(3)}).Build(),
       {},
       {{Box::kMissingTarget}},
       Outcome::kFalse,
       oldOnly},
      {"entry named like the program, empty",
       oldOnly,
       Archive({Entry("trevalion.exe", "")}).Build(),
       {},
       {{Box::kMissingTarget}},
       Outcome::kFalse,
       oldOnly},
      {"the recorded entry fails: a file of its name from before is not used",
       {{"Trevalion.exe", kOld}, {"client.exe", "MZ stale"}},
       Archive({Entry("client.exe", kNew).Crc(7)}).Build(),
       {},
       {{Box::kMissingTarget}},
       Outcome::kFalse,
       {{"Trevalion.exe", kOld}, {"client.exe", "MZ stale"}}},
      {"empty package", oldOnly, "", {}, {{Box::kUnzipFailed}, {Box::kMissingTarget}}, Outcome::kFalse, oldOnly},
      {"entries sharing their data",
       oldOnly,
       Archive({Entry("a.exe", kNew), Entry("b.exe", "").SharesDataOf(0), Entry("c.exe", "").SharesDataOf(0)}).Build(),
       {},
       {},
       Outcome::kThrows,
       oldOnly},
      {"another digest", oldOnly, kClient, {}, {}, Outcome::kThrows, oldOnly, std::string(64, 'a')},
      {"the expected digest", oldOnly, kClient, {}, {}, Outcome::kTrue, newOnly, DigestOf(kClient)},
      {"a read-only old program", oldOnly, kClient, {}, {}, Outcome::kTrue, newOnly, std::nullopt, {"Trevalion.exe"}},
      {"a read-only old program held, Abort",
       oldOnly,
       kClient,
       {"Trevalion.exe"},
       {{Box::kDelete, kAbort}},
       Outcome::kFalse,
       oldAndClient,
       std::nullopt,
       {"Trevalion.exe"}},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.label);
    InstallFolder folder;
    for (const auto& [name, content] : c.before) folder.Put(name, content);
    folder.Put("CorvaKelZip.Zip", c.package);
    for (const std::string& name : c.readOnly)
      ::SetFileAttributesA((folder.Dir() + name).c_str(), FILE_ATTRIBUTE_READONLY);
    for (const std::string& name : c.locked) folder.Lock(name);
    ScriptedPrompt prompt(folder, c.boxes);
    TInstallation installation(folder.Files(), c.digest.value_or(""), prompt);
    std::optional<bool> result;
    try {
      result = installation.ExtractAndReplace();
    } catch (const EAbException&) {
    }
    switch (c.outcome) {
      case Outcome::kTrue:
        EXPECT_EQ(result, true);
        break;
      case Outcome::kFalse:
        EXPECT_EQ(result, false);
        break;
      case Outcome::kThrows:
        EXPECT_EQ(result, std::nullopt);
        break;
    }
    EXPECT_TRUE(prompt.Done()) << "fewer boxes than expected";
    EXPECT_EQ(folder.Installed(), c.after);
  }
}

// A package made on Unix with mode 0555 must not leave a program the next update cannot
// replace.
TEST(Installation, AReadOnlyEntryLeavesAReplaceableProgram) {
  InstallFolder folder;
  folder.Put("Trevalion.exe", kOld);
  folder.Put("CorvaKelZip.Zip",
             Archive({Entry("tool.exe", "MZ tool").MadeBy(20, zip::kDosReadOnly | zip::kDosHidden | zip::kDosSystem),
                      Entry("client.exe", kNew).MadeBy(0x031E, 0100555u << 16)})
                 .Build());
  ScriptedPrompt first(folder, {});
  EXPECT_TRUE(TInstallation(folder.Files(), "", first).ExtractAndReplace());
  for (const char* name : {"Trevalion.exe", "tool.exe"}) {
    const DWORD attributes = ::GetFileAttributesA((folder.Dir() + name).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << name;
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u) << name;
  }

  folder.Put("CorvaKelZip.Zip", Archive({Entry("client.exe", "MZ newer program")}).Build());
  ScriptedPrompt second(folder, {});
  EXPECT_TRUE(TInstallation(folder.Files(), "", second).ExtractAndReplace());
  EXPECT_EQ(folder.Installed(),
            (std::map<std::string, std::string>{{"Trevalion.exe", "MZ newer program"}, {"tool.exe", "MZ tool"}}));
}

// The short name is another name of the installed program.
TEST(Installation, AnEntryNamedLikeTheProgramsShortNameGoesThroughTheReplacement) {
  InstallFolder folder;
  folder.Put("Trevalion.exe", kOld);
  char shortPath[MAX_PATH] = {};
  const std::string target = folder.Files().FTargetExe;
  ASSERT_NE(::GetShortPathNameA(target.c_str(), shortPath, sizeof shortPath), 0u);
  const std::string shortName = std::string(shortPath).substr(std::string(shortPath).rfind('\\') + 1);
  if (shortName == "Trevalion.exe") GTEST_SKIP() << "this volume keeps no short names";
  folder.Put("CorvaKelZip.Zip", Archive({Entry(shortName, kNew)}).Build());
  folder.Lock("Trevalion.exe");
  ScriptedPrompt prompt(folder, {{Box::kDelete, kAbort}});
  EXPECT_FALSE(TInstallation(folder.Files(), "", prompt).ExtractAndReplace());
  EXPECT_EQ(folder.Installed(), (std::map<std::string, std::string>{{"Trevalion.exe", kOld}}));
}

}  // namespace
}  // namespace corva
