#include "launcher/config.h"

#include <windows.h>

#include "platform/ansi_text.h"
#include "platform/config/config_block.h"
#include "platform/win/ansi.h"
#include "platform/win/handles.h"
#include "platform/win/system_error.h"

namespace corva {
namespace {

class Win32FileSource : public ByteSource {
 public:
  explicit Win32FileSource(const std::wstring& path) : path_(path) {
    // Shared for reading and writing: the file is our own running image.
    file_.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) Fail("Cannot open file");
  }

  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_.get(), &size)) Fail("Cannot read file");
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file_.get(), position, nullptr, FILE_BEGIN)) Fail("Cannot read file");
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
      const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
      DWORD read = 0;
      if (!::ReadFile(file_.get(), out, chunk, &read, nullptr)) Fail("Cannot read file");
      if (read == 0) throw win::SystemError("Read error in file \"" + win::WideToAnsi(path_) + "\"", ERROR_HANDLE_EOF);
      out += read;
      size -= read;
    }
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    const DWORD code = ::GetLastError();
    throw win::SystemError(std::string(what) + " \"" + win::WideToAnsi(path_) + "\"", code);
  }

  std::wstring path_;
  win::UniqueHandle file_;
};

std::wstring OwnProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw win::SystemError("Cannot find the program file", ::GetLastError());
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

TSettings LoadConfigFromFile(const std::wstring& path) {
  Win32FileSource file(path);
  const auto block = ReadConfigBlock(file);
  if (!block) return TSettings();
  // The block is ANSI text; the parser reads Unicode.
  return TSettings(ParseConfigText(AnsiToUtf8(*block)));
}

TSettings LoadEmbeddedConfig() { return LoadConfigFromFile(OwnProgramPath()); }

}  // namespace corva
