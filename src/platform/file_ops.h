#pragma once

// The few file operations the download and the install folder need, over ANSI paths:
// existence, deletion, renaming, the read-only mark, a folder's file names, an exclusive
// read-write file stream, and putting one file in place of another in one step. Failures
// that matter to the caller throw TFileError; the others report by their result.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace corva::fs {

class TFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool FileExists(const std::string& path);
// True when the file is gone afterwards because of this call.
bool RemoveFile(const std::string& path);
// Gives `from` the name `to`; fails, changing nothing, when `to` exists.
bool RenameFile(const std::string& from, const std::string& to);
// Lets the file be written and deleted again: clears the read-only mark (Windows) or
// gives the owner write permission (POSIX). True when the file is writable afterwards.
bool ClearReadOnly(const std::string& path);
// The names (not paths) of the plain files in `folder`, in no particular order; none when
// it cannot be read.
std::vector<std::string> FileNamesIn(const std::string& folder);
// Moves `source` to `target`, replacing an existing `target`, in one step (a copy where
// the two lie on different volumes). Throws TFileError and leaves `target` as it was when
// that cannot be done.
void ReplaceFileWith(const std::string& source, const std::string& target);

// A file written from its start, created empty (replacing any file of that name), open
// for reading and writing and, on Windows, shared with nobody while the stream lives.
class TFileStream {
 public:
#ifdef _WIN32
  using Native = void*;
#else
  using Native = int;
#endif

  static std::unique_ptr<TFileStream> Create(const std::string& path);
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  ~TFileStream();

  // Writes at the position and moves it on.
  void Write(const char* data, std::size_t size);
  std::uint64_t Position() const { return FPosition; }

 private:
  explicit TFileStream(Native file) : FFile(file) {}

  Native FFile;
  std::uint64_t FPosition = 0;
};

}  // namespace corva::fs
