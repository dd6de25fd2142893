#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_ops.h"

namespace corva::fs {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) { throw TFileError(what + ": " + std::strerror(errno)); }

}  // namespace

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  // A hard link fails when `to` exists, so nothing is replaced; the link then goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool ClearReadOnly(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return (info.st_mode & S_IWUSR) != 0 || ::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (FileExists(folder + "/" + name)) names.push_back(name);
  }
  ::closedir(directory);
  return names;
}

void ReplaceFileWith(const std::string& source, const std::string& target) {
  if (std::rename(source.c_str(), target.c_str()) != 0) ThrowErrno("rename " + source + " to " + target);
}

std::unique_ptr<TFileStream> TFileStream::Create(const std::string& path) {
  int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) ThrowErrno("create " + path);
  return std::unique_ptr<TFileStream>(new TFileStream(file));
}

TFileStream::~TFileStream() { ::close(FFile); }

void TFileStream::Write(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::pwrite(FFile, data, size, static_cast<off_t>(FPosition));
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    FPosition += static_cast<std::uint64_t>(written);
  }
}

}  // namespace corva::fs
