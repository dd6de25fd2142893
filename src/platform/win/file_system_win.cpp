#include <windows.h>

#include <tuple>

#include "platform/file_system.h"
#include "platform/win/file_source.h"
#include "platform/win/handles.h"
#include "platform/win/system_error.h"

namespace corva::fs {
namespace {

// Seconds between 1601-01-01 (FILETIME) and 1970-01-01 (Unix time).
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11644473600;
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;
// The unique part of a temporary name: up to four hex digits, never 0.
constexpr DWORD kMaxUniquePart = 0xFFFF;

bool WriteAll(HANDLE file, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const DWORD wanted = static_cast<DWORD>(size < MAXDWORD ? size : MAXDWORD);
    DWORD done = 0;
    if (!::WriteFile(file, data, wanted, &done, nullptr) || done == 0) return false;
    data += done;
    size -= done;
  }
  return true;
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesA(path.c_str()); }

// A symbolic link, a junction or any other reparse point. GetFileAttributes answers for
// the entry itself, without following it.
bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsLinkAt(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return IsReparsePoint(AttributesOf(path));
}

// True, with the last error set as for a file the system cannot reach, when a link stands
// at `path`.
bool RefuseLink(const std::string& path) {
  if (!IsLinkAt(path)) return false;
  ::SetLastError(ERROR_CANT_ACCESS_FILE);
  return true;
}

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
  bool SeekToEnd() { return ::SetFilePointerEx(handle_.get(), LARGE_INTEGER{}, nullptr, FILE_END) != FALSE; }

  bool Write(const std::uint8_t* data, std::size_t size) override { return WriteAll(handle_.get(), data, size); }

  bool Finish(const FileStamp& stamp) override {
    if (const auto time = ModificationTime(stamp)) {
      if (!::SetFileTime(handle_.get(), nullptr, nullptr, &*time)) return false;
    }
    if (!::FlushFileBuffers(handle_.get()) || !::CloseHandle(handle_.release())) return false;
    const DWORD attributes = stamp.dosAttributes != 0 ? stamp.dosAttributes : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesA(path_.c_str(), attributes) != FALSE;
  }

 private:
  win::UniqueHandle handle_;
  std::string path_;
};

// Opened for `access`; every sharing allowed, so only a holder that allows none refuses.
win::UniqueHandle OpenShared(const std::string& path, DWORD access) {
  return win::UniqueHandle(::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Volume and file index: the same for every name of one file. Opened for no access, so a
// file held without sharing still answers.
std::optional<std::tuple<DWORD, DWORD, DWORD>> Identity(const std::string& path) {
  const win::UniqueHandle file = OpenShared(path, 0);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return std::make_tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
}

// FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the end of the
// file as it stands then, whoever else appends.
class WindowsAppendFile : public AppendFile {
 public:
  explicit WindowsAppendFile(win::UniqueHandle file) : file_(std::move(file)) {}

  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(file_.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  }

  // Windows puts each write to a handle that may only append at the end as one piece. Wine
  // writes it where the end was when it looked, so two launchers writing at once could land
  // on the same place and one line would be lost. So every appender takes a lock on one byte
  // far past any log's end for its write: it orders the writes and keeps no reader or writer
  // of the lines out. A lock still held after kLockWaitMs (a stopped process) is not waited for.
  bool Append(const std::uint8_t* data, std::size_t size) override {
    if (size > MAXDWORD) return false;
    const bool locked = LockForAppending();
    DWORD done = 0;
    const bool written = ::WriteFile(file_.get(), data, static_cast<DWORD>(size), &done, nullptr) && done == size;
    if (locked) ::UnlockFile(file_.get(), kLockOffsetLow, kLockOffsetHigh, 1, 0);
    return written;
  }

 private:
  static constexpr DWORD kLockOffsetLow = 0;
  static constexpr DWORD kLockOffsetHigh = 0x40000000;  // 2^62
  static constexpr ULONGLONG kLockWaitMs = 200;

  bool LockForAppending() {
    const ULONGLONG deadline = ::GetTickCount64() + kLockWaitMs;
    while (!::LockFile(file_.get(), kLockOffsetLow, kLockOffsetHigh, 1, 0)) {
      if (::GetLastError() != ERROR_LOCK_VIOLATION || ::GetTickCount64() >= deadline) return false;
      ::Sleep(1);
    }
    return true;
  }

  win::UniqueHandle file_;
};

class WindowsHeldFile : public HeldFile {
 public:
  explicit WindowsHeldFile(win::UniqueHandle file) : file_(std::move(file)) {}

 private:
  win::UniqueHandle file_;
};

class WindowsFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  }

  bool DirectoryExists(const std::string& path) override {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool IsLink(const std::string& path) override { return IsLinkAt(path); }

  bool CreateFolder(const std::string& path) override { return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE; }

  std::vector<std::string> FileNamesIn(const std::string& folder) override {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const win::UniqueFindHandle search(::FindFirstFileA(ChildPath(folder, "*").c_str(), &found));
    if (!search) return names;
    do {
      if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
        names.emplace_back(found.cFileName);
    } while (::FindNextFileA(search.get(), &found));
    return names;
  }

  std::string ChildPath(const std::string& folder, const std::string& name) override {
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
    return folder + "\\" + name;
  }

  bool SameFile(const std::string& first, const std::string& second) override {
    const auto a = Identity(first);
    const auto b = Identity(second);
    return a && b && *a == *b;
  }

  std::unique_ptr<ByteSource> OpenForReading(const std::string& path) override {
    if (RefuseLink(path)) return nullptr;
    win::UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return nullptr;
    return std::make_unique<win::FileSource>(std::move(file), path);
  }

  // Names are tried from a point that differs between calls, as GetTempFileName does, but
  // with the caller's suffix, which GetTempFileName cannot give.
  std::unique_ptr<OutputFile> CreateTemporary(const std::string& folder, const std::string& prefix,
                                              const std::string& suffix, std::string& path) override {
    const DWORD start = ::GetTickCount();
    std::string name = ChildPath(folder, prefix);
    const std::size_t uniqueAt = name.size();
    for (DWORD tried = 0; tried < kMaxUniquePart; ++tried) {
      char unique[8];
      wsprintfA(unique, "%lX", (start + tried) % kMaxUniquePart + 1);
      name.replace(uniqueAt, std::string::npos, unique).append(suffix);
      HANDLE file = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        path = name;
        return std::make_unique<WindowsOutput>(file, name);
      }
      if (::GetLastError() != ERROR_FILE_EXISTS) return nullptr;
    }
    return nullptr;
  }

  std::unique_ptr<OutputFile> OpenToContinue(const std::string& path) override {
    if (RefuseLink(path)) return nullptr;
    auto output = std::make_unique<WindowsOutput>(
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr), path);
    if (!output->valid() || !output->SeekToEnd()) return nullptr;
    return output;
  }

  std::unique_ptr<OutputFile> CreateForWriting(const std::string& path) override {
    if (RefuseLink(path)) return nullptr;
    auto output = std::make_unique<WindowsOutput>(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                                                  path);
    if (!output->valid()) return nullptr;
    return output;
  }

  std::unique_ptr<AppendFile> OpenForAppending(const std::string& path) override {
    if (RefuseLink(path)) return nullptr;
    // Reading is asked for only because a lock needs it: a handle that may append but not
    // write elsewhere is what puts each line at the end.
    win::UniqueHandle file(::CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return nullptr;
    return std::make_unique<WindowsAppendFile>(std::move(file));
  }

  std::unique_ptr<HeldFile> HoldExclusively(const std::string& path, bool& busy) override {
    busy = false;
    if (RefuseLink(path)) return nullptr;
    win::UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
      busy = ::GetLastError() == ERROR_SHARING_VIOLATION;
      return nullptr;
    }
    return std::make_unique<WindowsHeldFile>(std::move(file));
  }

  bool RemoveFile(const std::string& path) override { return !RefuseLink(path) && ::DeleteFileA(path.c_str()) != FALSE; }

  // The read-only mark answers as DeleteFile would.
  bool CouldBeDeletedNow(const std::string& path) override {
    if (RefuseLink(path)) return false;
    const DWORD attributes = AttributesOf(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    return OpenShared(path, DELETE).valid();
  }

  bool ClearReadOnly(const std::string& path) override {
    const DWORD attributes = AttributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || RefuseLink(path)) return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    return ::SetFileAttributesA(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != FALSE;
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    return !RefuseLink(from) && ::MoveFileA(from.c_str(), to.c_str()) != FALSE;
  }

  bool MoveReplacing(const std::string& from, const std::string& to) override {
    return !RefuseLink(from) && !RefuseLink(to) &&
           ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
  }

  bool KeepCopy(const std::string& file, const std::string& copy) override {
    if (RefuseLink(file)) return false;
    return ::CreateHardLinkA(copy.c_str(), file.c_str(), nullptr) != FALSE ||
           ::CopyFileA(file.c_str(), copy.c_str(), TRUE) != FALSE;
  }

  std::string LastErrorText() override { return win::SystemErrorText(::GetLastError()); }
  std::uint32_t LastErrorCode() override { return ::GetLastError(); }
};

}  // namespace

bool IsDiskFull(std::uint32_t systemCode) {
  return systemCode == ERROR_DISK_FULL || systemCode == ERROR_HANDLE_DISK_FULL;
}

FileSystem& Native() {
  static WindowsFileSystem fileSystem;
  return fileSystem;
}

}  // namespace corva::fs
