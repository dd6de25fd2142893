#include <windows.h>

#include "platform/file_identity.h"
#include "platform/win/handles.h"

namespace corva {
namespace {

std::uint64_t Combined(DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; }

}  // namespace

std::optional<TFileIdentity> ReadFileIdentity(const std::string& path) {
  // Opened for its attributes only, every sharing allowed: no data is read, and a running
  // program answers too. A link is opened as itself and refused.
  const win::UniqueHandle file(::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return std::nullopt;
  return TFileIdentity{Combined(info.nFileSizeHigh, info.nFileSizeLow),
                       Combined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
                       info.dwVolumeSerialNumber, Combined(info.nFileIndexHigh, info.nFileIndexLow)};
}

}  // namespace corva
