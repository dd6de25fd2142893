#pragma once

// The unzipper the installation drives: open a package, name the folder to extract into,
// extract the entries whose bare names match a mask. Each matching entry is written under
// a temporary name in that folder and, once complete and its CRC checked, renamed to its
// bare name, replacing a file of that name; folder entries are never written. An entry
// that fails (no file can be made, encrypted, unsupported method, damaged, wrong size or
// CRC, its name held by a locked file) is skipped: nothing of it is left, and a file of
// its name is not touched. Only the archive attribute is restored, so that an extracted
// program can always be replaced later.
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

#include "platform/file_system.h"
#include "platform/zip/zip_reader.h"

namespace corva {

class Unzipper {
 public:
  // `itemName` is the entry's stored name in the ANSI code page; `progress` the whole
  // percent of the entry written so far. Fires whenever that percent changes.
  using ItemProgressEvent = std::function<void(const std::string& itemName, std::uint8_t progress, bool& abort)>;
  // Fires once a matching entry has been dealt with: `file` holds its complete, checked
  // data, or is "" when the entry failed.
  using ItemFinishedEvent = std::function<void(const std::string& itemName, const std::string& file)>;
  // When set, each matching entry is hashed as it is written, and this fires with its
  // SHA-256 (lower-case hex) just before OnItemFinished, for a complete entry only.
  using ItemHashedEvent = std::function<void(const std::string& itemName, const std::string& sha256)>;
  // Fires while the directory is read, after every entry visited by an extraction, and
  // once with 100 when the extraction ends.
  using ArchiveProgressEvent = std::function<void(std::uint8_t progress, bool& abort)>;

  explicit Unzipper(fs::FileSystem& fileSystem = fs::Native());
  Unzipper(const Unzipper&) = delete;
  Unzipper& operator=(const Unzipper&) = delete;

  ItemProgressEvent OnArchiveItemProgress;
  ItemFinishedEvent OnItemFinished;
  ItemHashedEvent OnItemHashed;
  ArchiveProgressEvent OnArchiveProgress;

  // Opens the package, shared with readers only, and reads its central directory. When
  // `expectedSha256` (hex digits) is given, the open file's digest is checked first, so
  // the bytes checked are the bytes extracted. Throws EAbFileNotFound, EAbReadError
  // (cannot be opened), EAbDigestMismatch, EAbBadStream (empty), EAbUnhandledType (not a
  // ZIP archive) or EAbZipInvalid (damaged directory, or entries sharing data).
  void SetFileName(const std::string& path, std::string_view expectedSha256 = {});
  // Throws EAbNoSuchDirectory when the folder does not exist.
  void SetBaseDirectory(const std::string& folder);
  // An entry that would land on `guarded` (under any of its names, a short-name alias
  // too) lands on `standIn` instead, so that no entry ever writes over `guarded`.
  void SetStandIn(const std::string& guarded, const std::string& standIn);
  // Extracts, in central-directory order, every entry whose bare name matches `mask`.
  void ExtractFiles(std::string_view mask);

 private:
  void ExtractEntry(const zip::ZipEntry& entry, std::string_view mask);
  std::string WriteEntry(const zip::ZipEntry& entry, const std::string& itemName, const std::string& path);
  bool IsGuarded(const std::string& path);
  void CheckDigest(std::string_view expectedSha256);
  void ReportArchiveProgress(std::uint8_t progress);

  fs::FileSystem& fileSystem_;
  std::string baseDirectory_;
  std::string guarded_;
  std::string standIn_;
  std::unique_ptr<ByteSource> package_;
  std::optional<zip::ZipReader> reader_;  // reads package_, so it is declared after it
};

}  // namespace corva
