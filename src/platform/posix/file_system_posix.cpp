#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/file_system.h"

namespace corva::fs {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  bool Close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

std::optional<struct stat> StatusOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// The entry itself, a link not followed.
std::optional<struct stat> EntryStatusOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool IsLinkAt(const std::string& path) {
  const auto info = EntryStatusOf(path);
  return info && S_ISLNK(info->st_mode);
}

// True, with errno set as a refused link would set it, when a link stands at `path`.
bool RefuseLink(const std::string& path) {
  if (!IsLinkAt(path)) return false;
  errno = ELOOP;
  return true;
}

class PosixSource : public ByteSource {
 public:
  explicit PosixSource(int fd) : fd_(fd) {}
  bool valid() const { return fd_.valid(); }

  std::uint64_t Size() override {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) throw ReadError("cannot read the archive's size");
    return static_cast<std::uint64_t>(info.st_size);
  }

  void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
      const ssize_t got = ::pread(fd_.get(), bytes, size, static_cast<off_t>(offset));
      if (got <= 0) throw ReadError("cannot read the archive");
      bytes += got;
      size -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
  }

 private:
  Descriptor fd_;
};

// DOS times are local times; an impossible date leaves the time as it is.
std::optional<std::time_t> ModificationTime(const FileStamp& stamp) {
  if (stamp.unixModificationTime) return static_cast<std::time_t>(*stamp.unixModificationTime);
  std::tm local{};
  local.tm_year = (stamp.dosDate >> 9) + 80;
  local.tm_mon = ((stamp.dosDate >> 5) & 0x0F) - 1;
  local.tm_mday = stamp.dosDate & 0x1F;
  local.tm_hour = stamp.dosTime >> 11;
  local.tm_min = (stamp.dosTime >> 5) & 0x3F;
  local.tm_sec = (stamp.dosTime & 0x1F) * 2;
  local.tm_isdst = -1;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0) return std::nullopt;
  return std::mktime(&local);
}

class PosixOutput : public OutputFile {
 public:
  explicit PosixOutput(int fd) : fd_(fd) {}
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  bool Write(const std::uint8_t* data, std::size_t size) override { return WriteAll(fd_.get(), data, size); }

  bool Finish(const FileStamp& stamp) override {
    if (const auto time = ModificationTime(stamp)) {
      const timespec times[2] = {{0, UTIME_OMIT}, {*time, 0}};
      if (::futimens(fd_.get(), times) != 0) return false;
    }
    if (::fsync(fd_.get()) != 0) return false;
    // The archive attribute has no counterpart here.
    return fd_.Close();
  }

 private:
  Descriptor fd_;
};

// O_APPEND: every write lands at the end of the file as it stands then.
class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  bool valid() const { return fd_.valid(); }

  std::uint64_t Size() override {
    struct stat info {};
    return ::fstat(fd_.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }

  bool Append(const std::uint8_t* data, std::size_t size) override {
    return ::write(fd_.get(), data, size) == static_cast<ssize_t>(size);
  }

 private:
  Descriptor fd_;
};

// Held with an advisory lock: on the host only launchers (tests) honour it.
class PosixHeldFile : public HeldFile {
 public:
  explicit PosixHeldFile(int fd) : fd_(fd) {}
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  Descriptor fd_;
};

class PosixFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override {
    const auto info = EntryStatusOf(path);
    return info && S_ISREG(info->st_mode);
  }

  bool DirectoryExists(const std::string& path) override {
    const auto info = StatusOf(path);
    return info && S_ISDIR(info->st_mode);
  }

  bool IsLink(const std::string& path) override { return IsLinkAt(path); }

  bool CreateFolder(const std::string& path) override { return ::mkdir(path.c_str(), 0755) == 0; }

  std::vector<std::string> FileNamesIn(const std::string& folder) override {
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return names;
    while (const dirent* entry = ::readdir(directory)) {
      const std::string name = entry->d_name;
      if (FileExists(ChildPath(folder, name))) names.push_back(name);
    }
    ::closedir(directory);
    return names;
  }

  std::string ChildPath(const std::string& folder, const std::string& name) override {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
  }

  bool SameFile(const std::string& first, const std::string& second) override {
    const auto a = StatusOf(first);
    const auto b = StatusOf(second);
    return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
  }

  std::unique_ptr<ByteSource> OpenForReading(const std::string& path) override {
    auto source = std::make_unique<PosixSource>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source->valid()) return nullptr;
    return source;
  }

  std::unique_ptr<OutputFile> CreateTemporary(const std::string& folder, const std::string& prefix,
                                              const std::string& suffix, std::string& path) override {
    std::string name = ChildPath(folder, prefix + "XXXXXX" + suffix);
    const int suffixLength = static_cast<int>(suffix.size());
    auto output = std::make_unique<PosixOutput>(::mkostemps(name.data(), suffixLength, O_CLOEXEC));
    if (!output->valid()) return nullptr;
    if (::fchmod(output->fd(), 0644) != 0) {
      output.reset();
      RemoveFile(name);
      return nullptr;
    }
    path = name;
    return output;
  }

  std::unique_ptr<OutputFile> OpenToContinue(const std::string& path) override {
    auto output = std::make_unique<PosixOutput>(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
    if (!output->valid()) return nullptr;
    return output;
  }

  std::unique_ptr<OutputFile> CreateForWriting(const std::string& path) override {
    auto output = std::make_unique<PosixOutput>(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!output->valid()) return nullptr;
    return output;
  }

  std::unique_ptr<AppendFile> OpenForAppending(const std::string& path) override {
    auto file = std::make_unique<PosixAppendFile>(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file->valid()) return nullptr;
    return file;
  }

  std::unique_ptr<HeldFile> HoldExclusively(const std::string& path, bool& busy) override {
    busy = false;
    auto held = std::make_unique<PosixHeldFile>(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!held->valid()) return nullptr;
    if (::flock(held->fd(), LOCK_EX | LOCK_NB) != 0) {
      busy = errno == EWOULDBLOCK;
      return nullptr;
    }
    return held;
  }

  bool RemoveFile(const std::string& path) override { return !RefuseLink(path) && ::unlink(path.c_str()) == 0; }

  // Nothing here holds a file against deletion: only the folder's permission counts.
  bool CouldBeDeletedNow(const std::string& path) override {
    if (RefuseLink(path) || !StatusOf(path)) return false;
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
  }

  bool ClearReadOnly(const std::string& path) override {
    if (RefuseLink(path)) return false;
    const auto info = StatusOf(path);
    if (!info) return false;
    return (info->st_mode & S_IWUSR) != 0 || ::chmod(path.c_str(), (info->st_mode & 07777) | S_IWUSR) == 0;
  }

  // A hard link fails when `to` exists, so nothing is replaced; the link then goes.
  bool RenameFile(const std::string& from, const std::string& to) override {
    if (RefuseLink(from) || ::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
  }

  bool MoveReplacing(const std::string& from, const std::string& to) override {
    return !RefuseLink(from) && !RefuseLink(to) && std::rename(from.c_str(), to.c_str()) == 0;
  }

  bool KeepCopy(const std::string& file, const std::string& copy) override {
    if (RefuseLink(file)) return false;
    if (::link(file.c_str(), copy.c_str()) == 0) return true;
    std::error_code error;
    if (std::filesystem::copy_file(file, copy, error)) return true;
    errno = error.value();
    return false;
  }

  std::string LastErrorText() override { return std::strerror(errno); }
  std::uint32_t LastErrorCode() override { return static_cast<std::uint32_t>(errno); }
};

}  // namespace

bool IsDiskFull(std::uint32_t systemCode) { return systemCode == ENOSPC; }

FileSystem& Native() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace corva::fs
