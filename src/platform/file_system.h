#pragma once

// Every file operation of the launcher, over ANSI paths, behind one interface: Native() is
// the system's (win/file_system_win.cpp, posix/file_system_posix.cpp), and tests put
// faults in front of it. Operations answer by their result; after a false one,
// LastErrorText says why and LastErrorCode gives the system's code, when they are asked at
// once. Nothing here throws: a caller that fails on a false answer says how.
//
// A link (a symbolic link, a junction, any reparse point) is something this launcher never
// made: no operation follows one, and none moves, deletes or writes one. FileExists and
// FileNamesIn see plain files only; every operation on a file refuses a link at its path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_source.h"

namespace corva::fs {

// Whether a system code (LastErrorCode) says that the disk is full.
bool IsDiskFull(std::uint32_t systemCode);

// What is restored on an extracted file once its data is complete.
struct FileStamp {
  std::uint16_t dosDate = 0;  // local time, as DOS stores it
  std::uint16_t dosTime = 0;
  std::optional<std::int64_t> unixModificationTime;  // UTC; preferred when present
  std::uint32_t dosAttributes = 0;                   // the archive attribute at most
};

// A file being written. Destroying it without Finish closes it as it stands.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
  // Sets the modification time, flushes the data to the disk (a program renamed into place
  // after a power cut must not hold zeros), closes the file and sets the attributes.
  virtual bool Finish(const FileStamp& stamp) = 0;
};

// A file lines are added to, opened for appending and shared with every other opener
// (writers, readers, a rename), so that several processes add whole lines to it at once.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // The file's size now; 0 when it cannot be asked.
  virtual std::uint64_t Size() = 0;
  // Adds `data` at the end of the file with one write, so that it never lands inside
  // another process's addition.
  virtual bool Append(const std::uint8_t* data, std::size_t size) = 0;
};

// A file held open against other openers (which ones, the call that gives it says); let go
// when destroyed.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A plain file: not a folder, not a link.
  virtual bool FileExists(const std::string& path) = 0;
  // A folder, or a link to one.
  virtual bool DirectoryExists(const std::string& path) = 0;
  // A link of any kind stands at `path` (a trailing separator is ignored).
  virtual bool IsLink(const std::string& path) = 0;
  // Creates one folder; its parent must exist.
  virtual bool CreateFolder(const std::string& path) = 0;
  // The names (not paths) of the plain files in `folder`, in no particular order; none when
  // it cannot be read.
  virtual std::vector<std::string> FileNamesIn(const std::string& folder) = 0;
  // `name` inside `folder`, whether or not the folder ends with a separator.
  virtual std::string ChildPath(const std::string& folder, const std::string& name) = 0;
  // Whether both paths name one existing file, by whichever of its names.
  virtual bool SameFile(const std::string& first, const std::string& second) = 0;

  // The file opened for reading, shared with readers only; nothing when it cannot be opened.
  virtual std::unique_ptr<ByteSource> OpenForReading(const std::string& path) = 0;
  // A new, empty file in `folder` named `prefix`, a part no file there has yet, then
  // `suffix`; `path` receives that name. Nothing when no file can be created there.
  virtual std::unique_ptr<OutputFile> CreateTemporary(const std::string& folder, const std::string& prefix,
                                                      const std::string& suffix, std::string& path) = 0;
  // The existing file opened for writing after its last byte (a download continued) and, on
  // Windows, shared with nobody until it is closed; nothing when it is missing or cannot be
  // opened.
  virtual std::unique_ptr<OutputFile> OpenToContinue(const std::string& path) = 0;
  // The file created empty (replacing any file of that name) and, on Windows, shared with
  // nobody until it is closed; nothing when it cannot be created.
  virtual std::unique_ptr<OutputFile> CreateForWriting(const std::string& path) = 0;

  // The file, created when missing, opened to add to its end; nothing when it cannot be.
  virtual std::unique_ptr<AppendFile> OpenForAppending(const std::string& path) = 0;

  // The file, created when missing, held by this process alone until the answer is
  // destroyed; on Windows it is deleted then (or when the process ends), so that it exists
  // only while held. Nothing when it cannot be held: `busy` then says whether another
  // process holds it (rather than the folder refusing the file).
  virtual std::unique_ptr<HeldFile> HoldExclusively(const std::string& path, bool& busy) = 0;

  // True when the file is gone afterwards because of this call.
  virtual bool RemoveFile(const std::string& path) = 0;
  // Whether RemoveFile would succeed now: on Windows the file is neither read-only nor held
  // open without delete sharing. Changes nothing.
  virtual bool CouldBeDeletedNow(const std::string& path) = 0;
  // Lets the file be written and deleted again: clears the read-only mark (Windows) or
  // gives the owner write permission (POSIX). True when the file is writable afterwards.
  virtual bool ClearReadOnly(const std::string& path) = 0;
  // Gives `from` the name `to`; fails, changing nothing, when `to` exists.
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  // Gives `from` the name `to` in one step, replacing a file of that name (a copy where the
  // two lie on different volumes); `to` stays as it was when that fails.
  virtual bool MoveReplacing(const std::string& from, const std::string& to) = 0;
  // A second name `copy` for `file`: a hard link, or a copy where the volume has none.
  // Fails when `copy` exists.
  virtual bool KeepCopy(const std::string& file, const std::string& copy) = 0;

  // Why the last operation of this thread that answered false failed, in the system's words.
  virtual std::string LastErrorText() = 0;
  // The system's code for the same failure: GetLastError on Windows, errno elsewhere.
  virtual std::uint32_t LastErrorCode() = 0;
};

FileSystem& Native();

}  // namespace corva::fs
