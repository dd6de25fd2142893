// The rebuild of a delta update in a real folder: the program it makes, and the failures,
// each with its kind and nothing of the new program left behind.

#include "install/program_rebuild.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/failure.h"
#include "platform/sha256.h"
#include "support/forwarding_file_system.h"
#include "support/patch_builder.h"

namespace corva {
namespace {

namespace stdfs = std::filesystem;
using test::PatchParts;

#ifdef _WIN32
// The system code the disk-full case expects. FillingFileSystem hands it out and the test compares
// TFailure::SystemCode() with it, so both sides agree on either platform.
constexpr std::uint32_t kDiskFullCode = 112;  // ERROR_DISK_FULL
#else
constexpr std::uint32_t kDiskFullCode = ENOSPC;
#endif

std::string Sha256Hex(const std::string& bytes) {
  Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.HexDigest();
}

// Binary mode keeps Windows from turning "\n" into "\r\n", which would change the bytes under
// test. The stream is a temporary, so it is flushed and closed when the statement ends, before the
// rebuild opens the file.
void WriteFile(const stdfs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string, just like an empty one; NamesIn is what tells the two
// apart.
std::string ReadFile(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Subfolders are listed by name but not entered. The set makes a comparison independent of the
// order in which the directory yields its entries.
std::set<std::string> NamesIn(const stdfs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Writes fail after `limit` bytes, as on a disk that fills up.
class FillingFileSystem : public test::ForwardingFileSystem {
 public:
  explicit FillingFileSystem(std::size_t limit) : limit_(limit) {}
  std::unique_ptr<fs::OutputFile> CreateTemporary(const std::string& folder, const std::string& prefix,
                                                  const std::string& suffix, std::string& path) override {
    class Filling : public fs::OutputFile {
     public:
      Filling(std::unique_ptr<fs::OutputFile> inner, FillingFileSystem& owner) : inner_(std::move(inner)), owner_(owner) {}
      bool Write(const std::uint8_t* data, std::size_t size) override {
        // A write that would pass the limit is refused whole, so nothing of it reaches the inner
        // file. With a limit of 500, a write of 400 bytes passes and a following one of 200 fails,
        // since 600 > 500. The count lives in the owner, so files made through one
        // FillingFileSystem share the same room.
        if (owner_.written_ + size > owner_.limit_) {
          owner_.full_ = true;
          return false;
        }
        owner_.written_ += size;
        return inner_->Write(data, size);
      }
      bool Finish(const fs::FileStamp& stamp) override { return inner_->Finish(stamp); }

     private:
      std::unique_ptr<fs::OutputFile> inner_;
      FillingFileSystem& owner_;
    };
    // The qualified call runs the base version; an unqualified one would call this override again
    // without end. A null result is passed on unwrapped.
    auto inner = ForwardingFileSystem::CreateTemporary(folder, prefix, suffix, path);
    if (!inner) return inner;
    return std::make_unique<Filling>(std::move(inner), *this);
  }
  // full_ is never reset, so calls made after the failed write, such as those of a cleanup, can't
  // replace the disk-full code.
  std::uint32_t LastErrorCode() override { return full_ ? kDiskFullCode : ForwardingFileSystem::LastErrorCode(); }
  std::string LastErrorText() override { return full_ ? "disk full" : ForwardingFileSystem::LastErrorText(); }

 private:
  std::size_t limit_;
  std::size_t written_ = 0;
  bool full_ = false;
};

class ProgramRebuildTest : public ::testing::Test {
 protected:
  // The folder carries the test's name, so the tests here don't disturb each other, and removing
  // it first clears what a broken-off run left. The path needs its trailing separator because
  // PatchFile() appends a bare file name to FInstallDir.
  void SetUp() override {
    folder_ = stdfs::temp_directory_path() /
              ("corva_rebuild_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    stdfs::remove_all(folder_);
    stdfs::create_directories(folder_);
    files_ = InstallFilesIn(folder_.string() + static_cast<char>(stdfs::path::preferred_separator));
  }
  void TearDown() override { stdfs::remove_all(folder_); }

  std::string PatchFile() const { return files_.FInstallDir + "CorvaKelZip.temp"; }

  stdfs::path folder_;
  TInstallFiles files_;
};

const std::string kOld = "MZ" + std::string(2000, 'o') + "the old program's end";

// A new program from kOld: its start kept with one byte changed, new bytes, its end again.
PatchParts EditParts() {
  PatchParts parts;
  // Each triple is bytes to add from the old program, new bytes to insert, and how far to move on
  // in the old one. kOld has 2 + 2000 + 21 = 2023 bytes. The first triple covers old bytes 0 to
  // 999, inserts 30 and moves from 1000 to 2002, where the closing text starts; the second takes
  // its 21 bytes. The diff thus needs 1000 + 21 = 1021 bytes, and the result has 1051.
  parts.triples = {{1000, 30, 1002}, {21, 0, 0}};
  parts.diff = std::string(1021, '\0');
  // The diff is added to the old bytes, so zeros keep them and this 1 turns the 'o' at offset 500
  // into 'p'.
  parts.diff[500] = 1;
  parts.extra = std::string(30, 'n');
  return parts;
}

TEST_F(ProgramRebuildTest, MakesTheReleasesProgramBesideTheInstalledOne) {
  const std::string expected = test::ApplyTriples(kOld, EditParts());
  WriteFile(files_.FTargetExe, kOld);
  WriteFile(PatchFile(), test::BuildPatch(EditParts()));
  std::uint64_t reported = 0;
  // The release's digest in upper case is the same digest.
  std::string digest = Sha256Hex(expected);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Returning true lets the rebuild go on. Only the latest count is kept, so the check below holds
  // the last report to the full size of the new program.
  const std::string rebuilt = RebuildProgram(fs::Native(), files_, PatchFile(), digest, [&](std::uint64_t written) {
    reported = written;
    return true;
  });
  EXPECT_EQ(stdfs::path(rebuilt).parent_path(), folder_);
  const std::string name = stdfs::path(rebuilt).filename().string();
  EXPECT_EQ(name.substr(0, 3), "crv");
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  EXPECT_EQ(ReadFile(rebuilt), expected);
  EXPECT_EQ(reported, expected.size());
  EXPECT_EQ(ReadFile(files_.FTargetExe), kOld);
  EXPECT_EQ(NamesIn(folder_), (std::set<std::string>{"Trevalion.exe", "CorvaKelZip.temp", name}));
}

TEST_F(ProgramRebuildTest, FailuresLeaveNothingOfTheNewProgram) {
  const std::string patch = test::BuildPatch(EditParts());
  const std::string expected = Sha256Hex(test::ApplyTriples(kOld, EditParts()));
  std::string flipped = patch;
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  std::string otherSource = kOld;
  // The size stays the same, so every read of the patch still lands inside the old program and
  // only the digest of the result can show the difference.
  otherSource[10] = 'x';
  PatchParts negative;
  negative.triples = {{-1, 0, 0}};
  negative.newSize = 1;
  // The triples still make 1051 bytes while the patch announces 10.
  PatchParts overrun = EditParts();
  overrun.newSize = 10;
  const struct {
    const char* name;
    std::optional<std::string> patch;  // none: no patch file
    std::optional<std::string> old;    // none: no installed program
    // Bytes the disk takes before writes fail; SIZE_MAX means no limit. The disk-full case gives
    // 500, less than the 1051 bytes of the new program.
    std::size_t diskRoom;
    bool cancel;
    TFailureKind kind;
  } cases[] = {
      {"another program installed: the patch reads past it", patch, kOld.substr(0, 1500), SIZE_MAX, false,
       TFailureKind::kPatchSeek},
      {"another program of the same size", patch, otherSource, SIZE_MAX, false, TFailureKind::kRebuiltDigest},
      {"a damaged patch", flipped, kOld, SIZE_MAX, false, TFailureKind::kPatchCorrupt},
      {"a patch cut short", patch.substr(0, patch.size() - 5), kOld, SIZE_MAX, false, TFailureKind::kPatchCut},
      {"no patch at all: a saved error page", std::string("<html>404</html>"), kOld, SIZE_MAX, false,
       TFailureKind::kPatchHeader},
      {"bytes after the patch", patch + "!", kOld, SIZE_MAX, false, TFailureKind::kPatchTrailing},
      {"a negative length", test::BuildPatch(negative), kOld, SIZE_MAX, false, TFailureKind::kPatchControl},
      {"more than the announced size", test::BuildPatch(overrun), kOld, SIZE_MAX, false, TFailureKind::kPatchOverrun},
      {"the disk fills up", patch, kOld, 500, false, TFailureKind::kDiskFull},
      {"the patch file is missing", std::nullopt, kOld, SIZE_MAX, false, TFailureKind::kFile},
      {"no installed program", patch, std::nullopt, SIZE_MAX, false, TFailureKind::kFile},
      {"cancelled", patch, kOld, SIZE_MAX, true, TFailureKind::kCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so a leftover of one case can't be blamed on the
    // next. `before` collects just the files the case itself writes, and the folder must hold
    // exactly those afterwards.
    stdfs::remove_all(folder_);
    stdfs::create_directories(folder_);
    std::set<std::string> before;
    if (c.patch) {
      WriteFile(PatchFile(), *c.patch);
      before.insert("CorvaKelZip.temp");
    }
    if (c.old) {
      WriteFile(files_.FTargetExe, *c.old);
      before.insert("Trevalion.exe");
    }
    FillingFileSystem fileSystem(c.diskRoom);
    try {
      RebuildProgram(fileSystem, files_, PatchFile(), expected, [&](std::uint64_t) { return !c.cancel; });
      // Reached only when no failure was thrown. It records the error without leaving the loop, so
      // the folder checks below and the later cases still run.
      ADD_FAILURE() << "rebuilt";
    } catch (const TFailure& failure) {
      EXPECT_EQ(failure.Kind(), c.kind) << failure.what();
      if (c.kind == TFailureKind::kDiskFull) {
        EXPECT_EQ(failure.SystemCode(), kDiskFullCode);
      }
    }
    EXPECT_EQ(NamesIn(folder_), before);
    if (c.old) {
      EXPECT_EQ(ReadFile(files_.FTargetExe), *c.old);
    }
    if (c.patch) {
      EXPECT_EQ(ReadFile(PatchFile()), *c.patch);
    }
  }
}

}  // namespace
}  // namespace corva
