#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/file_ops.h"
#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_file_system.h"
#include "platform/zip/zip_names.h"

namespace corva::zip {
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

  bool Write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t done = ::write(fd_.get(), data, size);
      if (done <= 0) return false;
      data += done;
      size -= static_cast<std::size_t>(done);
    }
    return true;
  }

  bool Finish(const FileStamp& stamp) override {
    if (const auto time = ModificationTime(stamp)) {
      const timespec times[2] = {{0, UTIME_OMIT}, {*time, 0}};
      if (::futimens(fd_.get(), times) != 0) return false;
    }
    // The archive attribute has no counterpart here.
    return fd_.Close();
  }

 private:
  Descriptor fd_;
};

class PosixFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override { return fs::FileExists(path); }

  bool DirectoryExists(const std::string& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  std::unique_ptr<ByteSource> OpenForReading(const std::string& path) override {
    auto source = std::make_unique<PosixSource>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source->valid()) return nullptr;
    return source;
  }

  std::unique_ptr<OutputFile> CreateTemporary(const std::string& folder, std::string& path) override {
    std::string name = ChildPath(folder, std::string(kTemporaryEntryPrefix) + "XXXXXX" + kTemporaryEntrySuffix);
    const int suffixLength = static_cast<int>(sizeof kTemporaryEntrySuffix - 1);
    auto output = std::make_unique<PosixOutput>(::mkostemps(name.data(), suffixLength, O_CLOEXEC));
    if (!output->valid()) return nullptr;
    if (::fchmod(output->fd(), 0644) != 0) {
      output.reset();
      fs::RemoveFile(name);
      return nullptr;
    }
    path = name;
    return output;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool SameFile(const std::string& first, const std::string& second) override {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
  }

  void RemoveFile(const std::string& path) override { fs::RemoveFile(path); }

  std::string ChildPath(const std::string& folder, const std::string& name) override {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
  }
};

}  // namespace

FileSystem& NativeFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace corva::zip
