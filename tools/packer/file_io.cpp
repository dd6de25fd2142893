#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "text_encoding.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corva::packer {
namespace {

std::FILE* OpenPath(const std::string& path, const char* mode) {
#ifdef _WIN32
  const std::wstring wideMode(mode, mode + std::strlen(mode));
  return ::_wfopen(Utf8ToWide(path).c_str(), wideMode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// A new file at `path`, created only when no file, link or folder is there; nullptr with
// errno set otherwise.
std::FILE* CreateNew(const std::string& path) {
#ifdef _WIN32
  const HANDLE handle =
      ::CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS      ? EEXIST
            : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                             : EACCES;
    return nullptr;
  }
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(descriptor, "wb");
  if (!file) ::_close(descriptor);
  return file;
#else
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (!file) ::close(descriptor);
  return file;
#endif
}

// Replaces `to` with `from` in one step where the system allows it.
bool ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return ::MoveFileExW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

void RemovePath(const std::string& path) {
#ifdef _WIN32
  ::_wremove(Utf8ToWide(path).c_str());
#else
  std::remove(path.c_str());
#endif
}

bool Seek(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

class File {
 public:
  // Takes over an open file; `shownPath` as below.
  File(std::FILE* file, const std::string& shownPath) : file_(file) {
    if (!file_) throw PackError("cannot write \"" + shownPath + "\": " + std::strerror(errno));
  }
  // `shownPath` is the name an error gives: the admin's, never a temporary one.
  File(const std::string& path, const char* mode, const std::string& shownPath) : file_(OpenPath(path, mode)) {
    if (!file_) {
      const bool writing = mode[0] == 'w';
      throw PackError(std::string(writing ? "cannot write \"" : "cannot open \"") + shownPath +
                      "\": " + std::strerror(errno));
    }
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (file_) std::fclose(file_);
  }
  std::FILE* get() const { return file_; }
  // Closes now, so that a failed write is seen.
  bool Close() { return std::fclose(std::exchange(file_, nullptr)) == 0; }

 private:
  std::FILE* file_;
};

class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path) : file_(path, "rb", path) {}
  std::uint64_t Size() override {
    if (!Seek(file_.get(), 0) || std::fseek(file_.get(), 0, SEEK_END) != 0) throw ReadError("cannot seek");
#ifdef _WIN32
    const auto size = ::_ftelli64(file_.get());
#else
    const auto size = ::ftello(file_.get());
#endif
    if (size < 0) throw ReadError("cannot seek");
    return static_cast<std::uint64_t>(size);
  }
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    if (!Seek(file_.get(), offset) || std::fread(buffer, 1, size, file_.get()) != size) throw ReadError("cannot read");
  }

 private:
  File file_;
};

}  // namespace

Bytes ReadFile(const std::string& path) {
  File file(path, "rb", path);
  Bytes bytes;
  unsigned char buffer[65536];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
    bytes.insert(bytes.end(), buffer, buffer + read);
  if (std::ferror(file.get())) throw PackError("cannot read \"" + path + "\"");
  return bytes;
}

std::optional<Bytes> ReadFileIfExists(const std::string& path) {
  std::FILE* file = OpenPath(path, "rb");
  if (!file && errno == ENOENT) return std::nullopt;
  if (file) std::fclose(file);
  return ReadFile(path);
}

void WriteFileAtomically(const std::string& path, const Bytes& bytes) {
  // A name left by a packer that was stopped, or planted, is passed over.
  constexpr int kNames = 100;
  std::string temporary;
  std::FILE* created = nullptr;
  for (int i = 0; i < kNames && !created; ++i) {
    temporary = path + (i == 0 ? "" : "." + std::to_string(i)) + ".packing";
    created = CreateNew(temporary);
    if (!created && errno != EEXIST) break;
  }
  {
    File file(created, path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!file.Close() || !written) {
      RemovePath(temporary);
      throw PackError("cannot write \"" + path + "\": " + std::strerror(errno));
    }
  }
  if (!ReplaceFile(temporary, path)) {
    const int error = errno;
    RemovePath(temporary);
    throw PackError("cannot replace \"" + path + "\"" + (error ? std::string(": ") + std::strerror(error) : ""));
  }
}

void CheckOutputPath(const std::string& path) {
#ifndef _WIN32
  if (path.find('\\') != std::string::npos) {
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    throw PackError("the file to write \"" + path + "\" holds a backslash, which Linux keeps in the file's name: " +
                    "separate its folders with /, as in \"" + slashed + "\"");
  }
#else
  (void)path;
#endif
}

#ifdef _WIN32
namespace {

// The volume and index of the file at `path`, or nothing when it cannot be opened.
std::optional<std::pair<DWORD, std::uint64_t>> FileIndex(const std::string& path) {
  const HANDLE handle =
      ::CreateFileW(Utf8ToWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber,
                        static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  const auto first = FileIndex(a);
  return first && first == FileIndex(b);
}
#else
bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}
#endif

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) { return std::make_unique<FileSource>(path); }

void Print(std::FILE* stream, std::string_view utf8) {
#ifdef _WIN32
  const HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    std::fflush(stream);
    const std::wstring wide = Utf8ToWide(utf8);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
#endif
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace corva::packer
