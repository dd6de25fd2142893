#pragma once

// The unzipper the installation drives: open a package, name the folder to extract into,
// extract the entries whose bare names match a mask. Each matching entry is written under
// its bare name straight into that folder, replacing a file of that name; folder entries
// are never written; an entry that fails (cannot be created, encrypted, unsupported
// method, damaged, wrong size or CRC) is skipped, and a partly written file of it deleted.
//
// Errors: SetFileName and SetBaseDirectory throw the classes of zip_errors.h; setting
// Abort in the archive progress event throws EAbUserAbort; setting it in the item
// progress event fails that entry. Nothing else of a failing entry reaches the caller.
// The package file stays open from SetFileName until the unzipper is destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/zip/zip_file_system.h"
#include "platform/zip/zip_reader.h"

namespace corva {

class Unzipper {
 public:
  // `itemName` is the entry's stored name in the ANSI code page; `progress` the whole
  // percent of the entry written so far. Fires whenever that percent changes.
  using ItemProgressEvent = std::function<void(const std::string& itemName, std::uint8_t progress, bool& abort)>;
  // Fires while the directory is read, after every entry visited by an extraction, and
  // once with 100 when the extraction ends.
  using ArchiveProgressEvent = std::function<void(std::uint8_t progress, bool& abort)>;

  explicit Unzipper(zip::FileSystem& fileSystem = zip::NativeFileSystem());
  Unzipper(const Unzipper&) = delete;
  Unzipper& operator=(const Unzipper&) = delete;

  ItemProgressEvent OnArchiveItemProgress;
  ArchiveProgressEvent OnArchiveProgress;

  // Opens the package and reads its central directory. Throws EAbFileNotFound,
  // EAbReadError (cannot be opened), EAbBadStream (empty), EAbUnhandledType (not a ZIP
  // archive) or EAbZipInvalid (damaged directory).
  void SetFileName(const std::string& path);
  // Throws EAbNoSuchDirectory when the folder does not exist.
  void SetBaseDirectory(const std::string& folder);
  // Extracts, in central-directory order, every entry whose bare name matches `mask`.
  void ExtractFiles(std::string_view mask);

 private:
  void ExtractEntry(const zip::ZipEntry& entry, std::string_view mask);
  void ReportArchiveProgress(std::uint8_t progress);

  zip::FileSystem& fileSystem_;
  std::string baseDirectory_;
  std::unique_ptr<ByteSource> package_;
  std::optional<zip::ZipReader> reader_;  // reads package_, so it is declared after it
};

}  // namespace corva
