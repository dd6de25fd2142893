#include <windows.h>

#include "platform/file_ops.h"
#include "platform/win/handles.h"
#include "platform/win/system_error.h"

namespace corva::fs {
namespace {

[[noreturn]] void ThrowLastError(const std::string& what) {
  DWORD code = ::GetLastError();
  throw TFileError(what + ": " + win::SystemErrorText(code));
}

}  // namespace

bool FileExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileA(path.c_str()) != 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return ::MoveFileA(from.c_str(), to.c_str()) != FALSE;
}

bool ClearReadOnly(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  return ::SetFileAttributesA(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != FALSE;
}

std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
  WIN32_FIND_DATAA found;
  const win::UniqueFindHandle search(::FindFirstFileA((folder + (separated ? "*" : "\\*")).c_str(), &found));
  if (!search) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
  } while (::FindNextFileA(search.get(), &found));
  return names;
}

void ReplaceFileWith(const std::string& source, const std::string& target) {
  if (!::MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    ThrowLastError("move " + source + " to " + target);
}

std::unique_ptr<TFileStream> TFileStream::Create(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowLastError("create " + path);
  return std::unique_ptr<TFileStream>(new TFileStream(file));
}

TFileStream::~TFileStream() { ::CloseHandle(FFile); }

void TFileStream::Write(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(FFile, data, chunk, &written, nullptr)) ThrowLastError("write");
    data += written;
    size -= written;
    FPosition += written;
  }
}

}  // namespace corva::fs
