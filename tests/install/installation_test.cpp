/*
 * Runs the step of an update that puts a new program in place of the old one, from a package or a
 * rebuilt file, and checks what each way out leaves in the folder. A row names the files before,
 * those held by another program, the boxes expected with their answers, and the files after.
 * ScriptedPrompt plays the user: it checks a box's text, then releases or takes files, so the next
 * attempt meets a new state. Held files are open handles on Windows and refusals by the file
 * system elsewhere. Reading the result drops all holds, so it comes last.
 */
#include "install/installation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/win/ansi.h"
#include "platform/win/handles.h"
#else
#include "support/forwarding_file_system.h"
#endif
#include "platform/sha256.h"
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

#ifdef _WIN32
// ANSI names, as the launcher holds them; the standard library's narrow names are UTF-8.
stdfs::path Native(const std::string& ansi) { return stdfs::path(win::AnsiToWide(ansi)); }
std::string AnsiName(const stdfs::path& path) { return win::WideToAnsi(path.filename().wstring()); }

// The name depends only on the process, so every InstallFolder of one process gets the same path
// and two must not live at once. What an earlier process with the same number left is cleared by
// the constructor.
std::string NewFolderPath() {
  char temp[MAX_PATH + 1] = {};
  ::GetTempPathA(sizeof temp, temp);
  return std::string(temp) + "corva_installation_" + std::to_string(::GetCurrentProcessId()) + "\\";
}

// A file opened without sharing, as a running or scanned program is.
class HeldFiles {
 public:
  // The share mode 0 is what makes other opens, deletes and renames fail while the handle lives.
  // The file must exist already, and one that is held must be released before it can be held
  // again.
  void Hold(const std::string& path) {
    held_[path] = win::UniqueHandle(
        ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A failed assertion only leaves this method; the test goes on with the file not held.
    ASSERT_TRUE(held_[path].valid()) << path;
  }
  void Release(const std::string& path) { held_.erase(path); }
  void Clear() { held_.clear(); }
  fs::FileSystem& FileSystem() { return fs::Native(); }

 private:
  std::map<std::string, win::UniqueHandle> held_;
};

void MarkReadOnly(const std::string& path) { ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY); }
void MarkWritable(const stdfs::path& path) { ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL); }
#else
stdfs::path Native(const std::string& path) { return stdfs::path(path); }
std::string AnsiName(const stdfs::path& path) { return path.filename().string(); }

std::string NewFolderPath() {
  std::random_device random;
  return (stdfs::temp_directory_path() / ("corva-installation-" + std::to_string(random()))).string() + "/";
}

// Nothing holds a file here, so the installation's file system refuses for a held file
// what Windows refuses for a file opened without sharing: deleting, renaming, replacing,
// linking and opening it.
class HeldFiles : public test::ForwardingFileSystem {
 public:
  // Only the path is noted, as an exact string; the file need not exist, unlike on Windows.
  void Hold(const std::string& path) { held_.insert(path); }
  void Release(const std::string& path) { held_.erase(path); }
  void Clear() { held_.clear(); }
  fs::FileSystem& FileSystem() { return *this; }

  std::unique_ptr<ByteSource> OpenForReading(const std::string& path) override {
    return Refuses(path) ? nullptr : ForwardingFileSystem::OpenForReading(path);
  }
  bool RemoveFile(const std::string& path) override { return !Refuses(path) && ForwardingFileSystem::RemoveFile(path); }
  bool CouldBeDeletedNow(const std::string& path) override {
    return !Refuses(path) && ForwardingFileSystem::CouldBeDeletedNow(path);
  }
  // Only the file that gets a new name is checked here, whereas MoveReplacing below also checks
  // the file it would overwrite.
  bool RenameFile(const std::string& from, const std::string& to) override {
    return !Refuses(from) && ForwardingFileSystem::RenameFile(from, to);
  }
  bool MoveReplacing(const std::string& from, const std::string& to) override {
    return !Refuses(from) && !Refuses(to) && ForwardingFileSystem::MoveReplacing(from, to);
  }
  bool KeepCopy(const std::string& file, const std::string& copy) override {
    return !Refuses(file) && ForwardingFileSystem::KeepCopy(file, copy);
  }

 private:
  // A held file fails before the real operation starts, so nothing on disk changes. errno is set
  // as a failing system call would set it, so that a caller who reads it finds a busy file and not
  // the reason of some earlier failure.
  bool Refuses(const std::string& path) {
    if (held_.count(path) == 0) return false;
    errno = EBUSY;
    return true;
  }

  std::set<std::string> held_;
};

void MarkReadOnly(const std::string& path) {
  stdfs::permissions(path, stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                     stdfs::perm_options::remove);
}
// This runs in the destructor of InstallFolder, where an exception would end the whole test
// program; hence the form that reports an error instead of throwing.
void MarkWritable(const stdfs::path& path) {
  std::error_code ignored;
  stdfs::permissions(path, stdfs::perms::owner_all, ignored);
}
#endif

// An install folder of its own, holding the package, whose files can be held.
class InstallFolder {
 public:
  // The folder is emptied first, as its path may exist from a run that did not get to its
  // destructor.
  InstallFolder() : dir_(NewFolderPath()) {
    stdfs::remove_all(Native(dir_));
    stdfs::create_directories(Native(dir_));
  }
  // A copy would share the folder, and the first destructor would delete it under the other.
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;
  ~InstallFolder() {
    // The order matters: on Windows a file that is open without sharing or marked read-only cannot
    // be deleted, so both are undone before the folder goes.
    held_.Clear();
    // A link's permissions are its target's, not the test's to change.
    for (const auto& item : stdfs::directory_iterator(Native(dir_)))
      if (!item.is_symlink()) MarkWritable(item.path());
    stdfs::remove_all(Native(dir_));
  }

  TInstallFiles Files() const { return InstallFilesIn(dir_); }
  // What the installation works with: the system's files, holds included.
  fs::FileSystem& FileSystem() { return held_.FileSystem(); }
  const std::string& Dir() const { return dir_; }
  // A name ending in "/" is a folder.
  // A name ending in "/" is a folder; content "-> name" a link to that name.
  void Put(const std::string& name, const std::string& content) const {
    if (name.ends_with('/')) {
      stdfs::create_directories(Native(dir_ + name));
      return;
    }
    if (content.starts_with("-> ")) {
      stdfs::create_symlink(content.substr(3), Native(dir_ + name));
      return;
    }
    // An existing file is cut to nothing first, so putting a package a second time replaces it.
    // The stream closes with the statement, which lets the file be held right after.
    std::ofstream(Native(dir_ + name), std::ios::binary) << content;
  }
  void MakeReadOnly(const std::string& name) const { MarkReadOnly(dir_ + name); }
  void Lock(const std::string& name) { held_.Hold(dir_ + name); }
  void Release(const std::string& name) { held_.Release(dir_ + name); }

  // Every file in the folder with its content, once every file is let go; a folder as its
  // name and "/", with nothing.
  std::map<std::string, std::string> Installed() {
    // On Windows a held file could not be opened for reading here either. No hold is left
    // afterwards, so a test calls this once the installation is through.
    held_.Clear();
    std::map<std::string, std::string> result;
    for (const auto& item : stdfs::directory_iterator(Native(dir_))) {
      if (item.is_symlink()) {
        result[AnsiName(item.path())] = "-> " + stdfs::read_symlink(item.path()).string();
        continue;
      }
      if (item.is_directory()) {
        result[AnsiName(item.path()) + "/"] = "";
        continue;
      }
      std::ostringstream content;
      content << std::ifstream(item.path(), std::ios::binary).rdbuf();
      result[AnsiName(item.path())] = content.str();
    }
    return result;
  }

 private:
  std::string dir_;
  HeldFiles held_;
};

// What a box showed and what the user does about it.
enum class Box { kUnzipFailed, kMissingTarget, kDelete, kRename };

struct Answer {
  // The default answer is for boxes that only report; ShowError drops it. The order of the
  // arguments is the order in a row: box, answer, files let go, files taken.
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
  // The folder is kept by reference because answers change its holds while the installation is
  // running on it.
  ScriptedPrompt(InstallFolder& folder, std::vector<Answer> script) : folder_(folder), script_(std::move(script)) {}

  void SetStatusText([[maybe_unused]] const std::string& text) override {
#ifdef _WIN32
    if (text != texts::kStatusInstalling) return;
    // The package is open for the extraction: nobody may write to it now.
    const win::UniqueHandle writer(::CreateFileA(folder_.Files().FPackageFile.c_str(), GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The probe itself shares everything, so where the package exists it fails only if the
    // installation's own open handle does not share writing.
    EXPECT_FALSE(writer.valid()) << "the package can be written while it is extracted";
#endif
  }
  void ShowError(const std::string& text) override { Next(text); }
  TPromptAnswer AskAbortRetryIgnore(const std::string& text) override { return Next(text); }

  bool Done() const { return next_ == script_.size(); }

 private:
  // Takes the next step of the script: compare the text, change the holds, answer. Files change
  // hands before the answer, so a Retry meets the new state. With {kDelete, kRetry,
  // {"Trevalion.exe"}, {"client.exe"}} the second deletion succeeds and the rename that follows is
  // blocked.
  TPromptAnswer Next(const std::string& text) {
    if (next_ == script_.size()) {
      ADD_FAILURE() << "a box more than expected";
      // Abort ends the matter; a Retry could bring the same box back for ever.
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
    // Cuts the format at its first %s and puts the program's path there, so a box that names
    // client.exe in that place fails the comparison. Text after the path is not checked.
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

// The expected digests are computed with the same Sha256 class the launcher has, so these tests
// check which bytes are hashed, not the algorithm.
std::string DigestOf(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

// ExtractAndReplace has three ends: true, false and EAbException. True does not mean that the
// program was replaced: ignoring the rename box also gives true.
enum class Outcome { kTrue, kFalse, kThrows };

// The package is left out of before because the loop writes it from its own field. It is in no
// row's after, so it has to be gone on every way out, a throw included.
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

// The program lies in a folder of the package but is expected directly in the install folder, and
// readme.txt is not expected there at all.
const std::string kClient = Archive({Entry("readme.txt", "read me"), Entry("bin/client.exe", kNew)}).Build();
// Differs from Trevalion.exe by case alone. An aborted update must leave nothing of this entry,
// where client.exe stays under its own name.
const std::string kNamedLikeTarget = Archive({Entry("bin/TREVALION.EXE", kNew)}).Build();
// Used where a folder blocks the program's name; when the rename fails, this entry is not expected
// to stay under its own name.
const std::string kBrowser = Archive({Entry("TrevalionBrowser.exe", kNew)}).Build();
constexpr auto kAbort = TPromptAnswer::kAbort;
constexpr auto kRetry = TPromptAnswer::kRetry;
constexpr auto kIgnore = TPromptAnswer::kIgnore;

TEST(Installation, LeavesTheOldProgramOrTheNewOneOnEveryWayOut) {
  const std::map<std::string, std::string> oldOnly{{"Trevalion.exe", kOld}};
  const std::map<std::string, std::string> newOnly{{"Trevalion.exe", kNew}};
  const std::map<std::string, std::string> oldAndClient{{"Trevalion.exe", kOld}, {"client.exe", kNew}};
  // To follow one row, take the blocked rename with Retry, then Abort. The held old program brings
  // the delete box, whose answer frees it and takes client.exe. The old program is then out of the
  // way, the rename fails once before and once after Retry, and Abort returns false. The folder
  // must then hold the old program under its name again, with the new one still called client.exe.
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
      // Which fault a damaged entry has is the reader's table's matter; one tells the user.
      {"entry named like the program, damaged",
       oldOnly,
       Archive({Entry("Trevalion.exe", kNew).Crc(7)}).Build(),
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
      // Left by an interrupted run that the recovery could not clear.
      {"a kept copy left beside the program",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.old", "MZ stale"}},
       kClient,
       {},
       {},
       Outcome::kTrue,
       newOnly},
      {"a kept copy left without the program",
       {{"Trevalion.exe.old", kOld}},
       kClient,
       {},
       {},
       Outcome::kTrue,
       {{"Trevalion.exe", kNew}, {"Trevalion.exe.old", kOld}}},
      {"a kept copy left, the program held, Abort",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.old", "MZ stale"}},
       kClient,
       {"Trevalion.exe"},
       {{Box::kDelete, kAbort}},
       Outcome::kFalse,
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.old", "MZ stale"}, {"client.exe", kNew}}},
      {"a new program left",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.new", "MZ stale"}},
       kClient,
       {},
       {},
       Outcome::kTrue,
       newOnly},
      {"a new program left, the entry named like the program",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.new", "MZ stale"}},
       kNamedLikeTarget,
       {},
       {},
       Outcome::kTrue,
       newOnly},
      {"a new program left, the entry fails",
       {{"Trevalion.exe", kOld}, {"Trevalion.exe.new", "MZ stale"}},
       Archive({Entry("Trevalion.exe", kNew).Crc(7)}).Build(),
       {},
       {{Box::kMissingTarget}},
       Outcome::kFalse,
       oldOnly},
      {"a folder where the program goes, Abort",
       {{"Trevalion.exe/", ""}},
       kBrowser,
       {},
       {{Box::kRename, kAbort}},
       Outcome::kFalse,
       {{"Trevalion.exe/", ""}}},
      {"a folder where the program goes, Retry, then Ignore",
       {{"Trevalion.exe/", ""}},
       kBrowser,
       {},
       {{Box::kRename, kRetry}, {Box::kRename, kIgnore}},
       Outcome::kTrue,
       {{"Trevalion.exe/", ""}}},
      {"a folder where the program goes, the entry named like the program",
       {{"Trevalion.exe/", ""}},
       kNamedLikeTarget,
       {},
       {{Box::kRename, kAbort}},
       Outcome::kFalse,
       {{"Trevalion.exe/", ""}}},
      {"temporary entry files and a temporary download left",
       {{"Trevalion.exe", kOld}, {"crv1A2B.tmp", "MZ ha"}, {"CorvaKelZip.temp", "PK half"}},
       kClient,
       {},
       {},
       Outcome::kTrue,
       {{"Trevalion.exe", kNew}, {"crv1A2B.tmp", "MZ ha"}}},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.label);
    InstallFolder folder;
    for (const auto& [name, content] : c.before) folder.Put(name, content);
    folder.Put("CorvaKelZip.Zip", c.package);
    // Marked only now, after Put, as a read-only file could not be written.
    for (const std::string& name : c.readOnly) folder.MakeReadOnly(name);
    for (const std::string& name : c.locked) folder.Lock(name);
    ScriptedPrompt prompt(folder, c.boxes);
    TInstallation installation(folder.Files(), c.digest.value_or(""), texts::kInstallTexts, prompt, folder.FileSystem());
    // Must come before the extraction: the digest is taken while the program is written, and
    // ProgramSha256 is compared with the expected one below.
    installation.HashProgramAsWritten();
    // Stays empty when the installation throws, which sets a throw apart from false.
    std::optional<bool> result;
    try {
      // An exception that is no EAbException gets through the handler and fails the test.
      result = installation.ExtractAndReplace();
    } catch (const EAbException&) {
    }
    // What the window checks the program it starts against: the new program's digest, as
    // written, once that program has the name.
    const auto program = c.after.find("Trevalion.exe");
    // Worked out from the expected folder, not the real one. With Ignore on both boxes the result
    // is true but the program is kOld, so replaced is false; after a throw the empty result does
    // not equal true either.
    const bool replaced = result == true && program != c.after.end() && program->second == kNew;
    EXPECT_EQ(installation.ProgramReplaced(), replaced);
    if (replaced) {
      EXPECT_EQ(installation.ProgramSha256(), DigestOf(kNew));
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
    // A box that was expected but not shown is found only here; Next can notice just the surplus
    // ones.
    EXPECT_TRUE(prompt.Done()) << "fewer boxes than expected";
    EXPECT_EQ(folder.Installed(), c.after);
  }
}

// A delta update's program, rebuilt beside the installed one, goes through the same
// replacement: the rebuilt file never stays, the old program stays until the new one is in place.
TEST(Installation, PutsARebuiltProgramInPlaceAsAnExtractedOne) {
  const std::map<std::string, std::string> oldOnly{{"Trevalion.exe", kOld}};
  const std::map<std::string, std::string> newOnly{{"Trevalion.exe", kNew}};
  const std::map<std::string, std::string> oldAndRebuilt{{"Trevalion.exe", kOld}, {"crv7.tmp", kNew}};
  struct Case {
    const char* label;
    std::map<std::string, std::string> before;
    std::vector<std::string> locked;
    std::vector<Answer> boxes;
    bool result;
    std::map<std::string, std::string> after;
  };
  // Unlike an extracted client.exe, the rebuilt crv7.tmp is in no expected folder, not even after
  // Abort. The download and a stale .new file go as well once the program is in place.
  const Case cases[] = {
      {"replaces the old program", oldAndRebuilt, {}, {}, true, newOnly},
      {"first installation", {{"crv7.tmp", kNew}}, {}, {}, true, newOnly},
      {"the patch and a stale new program left",
       {{"Trevalion.exe", kOld},
        {"crv7.tmp", kNew},
        {"CorvaKelZip.temp", "CRVPATCH"},
        {"Trevalion.exe.new", "MZ stale"}},
       {},
       {},
       true,
       newOnly},
      {"old program held, Retry once it is let go",
       oldAndRebuilt,
       {"Trevalion.exe"},
       {{Box::kDelete, kRetry, {"Trevalion.exe"}}},
       true,
       newOnly},
      {"old program held, Abort", oldAndRebuilt, {"Trevalion.exe"}, {{Box::kDelete, kAbort}}, false, oldOnly},
      {"old program held, Ignore, then Abort the rename",
       oldAndRebuilt,
       {"Trevalion.exe"},
       {{Box::kDelete, kIgnore}, {Box::kRename, kAbort}},
       false,
       oldOnly},
      {"a folder where the program goes, Abort",
       {{"Trevalion.exe/", ""}, {"crv7.tmp", kNew}},
       {},
       {{Box::kRename, kAbort}},
       false,
       {{"Trevalion.exe/", ""}}},
      {"the rebuilt program gone", oldOnly, {}, {{Box::kMissingTarget}}, false, oldOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    InstallFolder folder;
    for (const auto& [name, content] : c.before) folder.Put(name, content);
    for (const std::string& name : c.locked) folder.Lock(name);
    ScriptedPrompt prompt(folder, c.boxes);
    TInstallation installation(folder.Files(), "", texts::kInstallTexts, prompt, folder.FileSystem());
    // Here the result and ProgramReplaced agree in every row, because no row answers the rename
    // box with Ignore, which would give true without a replacement.
    EXPECT_EQ(installation.ReplaceWithRebuilt(folder.Dir() + "crv7.tmp"), c.result);
    // The rebuild checked the program; the window holds the digest it was checked against.
    EXPECT_EQ(installation.ProgramReplaced(), c.result);
    EXPECT_EQ(installation.ProgramSha256(), "");
    EXPECT_TRUE(prompt.Done()) << "fewer boxes than expected";
    EXPECT_EQ(folder.Installed(), c.after);
  }
}

#ifndef _WIN32
// Links are made on the host (Wine makes none). A link where the program goes is reported
// as a program that cannot be replaced, and neither it nor what it names changes.
TEST(Installation, FollowsNoLinkWhereTheProgramGoes) {
  InstallFolder folder;
  folder.Put("planted.exe", "MZ planted");
  // The link leads to a plain file, so writing through it would change planted.exe and show in the
  // comparison.
  folder.Put("Trevalion.exe", "-> planted.exe");
  folder.Put("CorvaKelZip.Zip", kClient);
  // The script goes straight to the rename box: no delete box may come for a link.
  ScriptedPrompt prompt(folder, {{Box::kRename, kAbort}});
  EXPECT_FALSE(TInstallation(folder.Files(), "", texts::kInstallTexts, prompt).ExtractAndReplace());
  EXPECT_TRUE(prompt.Done());
  EXPECT_EQ(folder.Installed(), (std::map<std::string, std::string>{
                                    {"Trevalion.exe", "-> planted.exe"}, {"planted.exe", "MZ planted"}, {"client.exe", kNew}}));
}
#endif

#ifdef _WIN32
// A package made on Unix with mode 0555 must not leave a program the next update cannot
// replace.
TEST(Installation, AReadOnlyEntryLeavesAReplaceableProgram) {
  InstallFolder folder;
  folder.Put("Trevalion.exe", kOld);
  // Each entry carries its attributes in another form: tool.exe as DOS bits, client.exe as a Unix
  // mode in the upper 16 bits. client.exe becomes the program and tool.exe keeps its own name, so
  // both forms can be checked on disk.
  folder.Put("CorvaKelZip.Zip",
             Archive({Entry("tool.exe", "MZ tool").MadeBy(20, zip::kDosReadOnly | zip::kDosHidden | zip::kDosSystem),
                      Entry("client.exe", kNew).MadeBy(0x031E, 0100555u << 16)})
                 .Build());
  ScriptedPrompt first(folder, {});
  EXPECT_TRUE(TInstallation(folder.Files(), "", texts::kInstallTexts, first).ExtractAndReplace());
  for (const char* name : {"Trevalion.exe", "tool.exe"}) {
    const DWORD attributes = ::GetFileAttributesA((folder.Dir() + name).c_str());
    // The error value has all bits set, so without this check a missing file would be reported as
    // one with wrong attributes.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << name;
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u) << name;
  }

  // The first run removed its package, so the second needs a new one. This run is the real proof:
  // it has to replace the program that the read-only entry became, and without a box.
  folder.Put("CorvaKelZip.Zip", Archive({Entry("client.exe", "MZ newer program")}).Build());
  ScriptedPrompt second(folder, {});
  EXPECT_TRUE(TInstallation(folder.Files(), "", texts::kInstallTexts, second).ExtractAndReplace());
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
  // With no separate short name the entry would just repeat a case tested elsewhere, that of the
  // program's own name.
  if (shortName == "Trevalion.exe") GTEST_SKIP() << "this volume keeps no short names";
  folder.Put("CorvaKelZip.Zip", Archive({Entry(shortName, kNew)}).Build());
  // Holding the program makes the replacement ask, so the delete box proves that the entry was
  // recognised as the installed program and not just written out under its name.
  folder.Lock("Trevalion.exe");
  ScriptedPrompt prompt(folder, {{Box::kDelete, kAbort}});
  EXPECT_FALSE(TInstallation(folder.Files(), "", texts::kInstallTexts, prompt).ExtractAndReplace());
  EXPECT_EQ(folder.Installed(), (std::map<std::string, std::string>{{"Trevalion.exe", kOld}}));
}

#endif

}  // namespace
}  // namespace corva
