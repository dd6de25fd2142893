#include <windows.h>

#include <tuple>

#include "platform/file_ops.h"
#include "platform/win/file_source.h"
#include "platform/win/handles.h"
#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_file_system.h"
#include "platform/zip/zip_names.h"

namespace corva::zip {
namespace {

// Seconds between 1601-01-01 (FILETIME) and 1970-01-01 (Unix time).
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;

// An extended timestamp is UTC; a DOS time is local time. An impossible DOS date leaves
// the time as it is.
std::optional<FILETIME> ModificationTime(const FileStamp& stamp) {
  FILETIME result{};
  if (stamp.unixModificationTime) {
    const auto ticks = static_cast<std::uint64_t>((*stamp.unixModificationTime + kUnixEpochInFileTimeSeconds) *
                                                  kFileTimeTicksPerSecond);
    result.dwLowDateTime = static_cast<DWORD>(ticks);
    result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return result;
  }
  FILETIME local{};
  if (!::DosDateTimeToFileTime(stamp.dosDate, stamp.dosTime, &local) || !::LocalFileTimeToFileTime(&local, &result)) {
    return std::nullopt;
  }
  return result;
}

class WindowsOutput : public OutputFile {
 public:
  WindowsOutput(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  bool valid() const { return handle_.valid(); }

  bool Write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const DWORD wanted = static_cast<DWORD>(size < MAXDWORD ? size : MAXDWORD);
      DWORD done = 0;
      if (!::WriteFile(handle_.get(), data, wanted, &done, nullptr) || done == 0) return false;
      data += done;
      size -= done;
    }
    return true;
  }

  bool Finish(const FileStamp& stamp) override {
    if (const auto time = ModificationTime(stamp)) {
      if (!::SetFileTime(handle_.get(), nullptr, nullptr, &*time)) return false;
    }
    if (!::CloseHandle(handle_.release())) return false;
    const DWORD attributes = stamp.dosAttributes != 0 ? stamp.dosAttributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesA(path_.c_str(), attributes) != FALSE;
  }

 private:
  win::UniqueHandle handle_;
  std::string path_;
};

// Volume and file index: the same for every name of one file. Opened for no access, so a
// file held without sharing still answers.
std::optional<std::tuple<DWORD, DWORD, DWORD>> Identity(const std::string& path) {
  const win::UniqueHandle file(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return std::make_tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
}

class WindowsFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override { return fs::FileExists(path); }

  bool DirectoryExists(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  std::unique_ptr<ByteSource> OpenForReading(const std::string& path) override {
    win::UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return nullptr;
    return std::make_unique<win::FileSource>(std::move(file), path);
  }

  std::unique_ptr<OutputFile> CreateTemporary(const std::string& folder, std::string& path) override {
    char name[MAX_PATH];
    if (::GetTempFileNameA(folder.c_str(), kTemporaryEntryPrefix, 0, name) == 0) return nullptr;
    auto output = std::make_unique<WindowsOutput>(
        ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr), name);
    if (!output->valid()) {
      fs::RemoveFile(name);
      return nullptr;
    }
    path = name;
    return output;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }

  bool SameFile(const std::string& first, const std::string& second) override {
    const auto a = Identity(first);
    const auto b = Identity(second);
    return a && b && *a == *b;
  }

  void RemoveFile(const std::string& path) override { fs::RemoveFile(path); }

  std::string ChildPath(const std::string& folder, const std::string& name) override {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
  }
};

}  // namespace

FileSystem& NativeFileSystem() {
  static WindowsFileSystem fileSystem;
  return fileSystem;
}

}  // namespace corva::zip
