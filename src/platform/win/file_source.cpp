#include "platform/win/file_source.h"

#include "platform/win/system_error.h"

namespace corva::win {

std::uint64_t FileSource::Size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file_.get(), &size)) Fail(::GetLastError());
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Positioned reads: the source keeps no file position of its own.
void FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = static_cast<DWORD>(size < MAXDWORD ? size : MAXDWORD);
    DWORD got = 0;
    if (!::ReadFile(file_.get(), bytes, wanted, &got, &position)) Fail(::GetLastError());
    if (got == 0) Fail(ERROR_HANDLE_EOF);
    bytes += got;
    size -= got;
    offset += got;
  }
}

void FileSource::Fail(DWORD code) const {
  throw ReadError("Cannot read file \"" + name_ + "\": " + SystemErrorText(code));
}

}  // namespace corva::win
