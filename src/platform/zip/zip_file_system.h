#pragma once

// The few file operations the extraction needs, behind one small interface so that the
// same extraction runs on Windows and, for tests and measurement, on the host. Paths are
// ANSI text. NativeFileSystem() is the platform's implementation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/zip/zip_reader.h"

namespace corva::zip {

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
  // Sets the modification time, closes the file and sets the attributes.
  virtual bool Finish(const FileStamp& stamp) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  // The file opened for reading, or nothing when it cannot be opened.
  virtual std::unique_ptr<ByteSource> OpenForReading(const std::string& path) = 0;
  // A new, empty file under a name no file in `folder` has; `path` receives that name.
  // Nothing when no file can be created there.
  virtual std::unique_ptr<OutputFile> CreateTemporary(const std::string& folder, std::string& path) = 0;
  // Gives the file `from` the name `to` in one step, replacing a file of that name.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Whether both paths name one existing file, by whichever of its names.
  virtual bool SameFile(const std::string& first, const std::string& second) = 0;
  virtual void RemoveFile(const std::string& path) = 0;
  // `name` inside `folder`, whether or not the folder ends with a separator.
  virtual std::string ChildPath(const std::string& folder, const std::string& name) = 0;
};

FileSystem& NativeFileSystem();

}  // namespace corva::zip
