/*
 * Finds the running program's file and reads the settings from the configuration block inside it.
 * LoadEmbeddedConfig passes the path from OwnProgramPath to LoadConfigFromFile, which opens the
 * file, extracts the block, converts it to UTF-8 and parses it. A file without a block gives
 * default settings, while one that cannot be opened throws.
 */
#include "launcher/config.h"

#include <windows.h>

#include "platform/ansi_text.h"
#include "platform/config/config_block.h"
#include "platform/config/config_json.h"
#include "platform/win/ansi.h"
#include "platform/win/file_source.h"
#include "platform/win/handles.h"
#include "platform/win/system_error.h"

namespace corva {

std::wstring OwnProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw win::SystemError("Cannot find the program file", ::GetLastError());
    // A path that does not fit is cut and its length reported as the buffer's size, so only a
    // smaller length is complete. Otherwise the buffer doubles, 260 to 520 and so on.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

TSettings LoadConfigFromFile(const std::wstring& path) {
  // Shared for reading and writing: the file is our own running image.
  win::UniqueHandle handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) throw win::SystemError("Cannot open file \"" + win::WideToAnsi(path) + "\"", ::GetLastError());
  win::FileSource file(std::move(handle), win::WideToAnsi(path));
  const auto block = ReadConfigBlock(file);
  if (!block) return TSettings();
  // The block is ANSI text; the parser reads Unicode.
  return TSettings(ParseConfigText(AnsiToUtf8(*block)));
}

TSettings LoadEmbeddedConfig() { return LoadConfigFromFile(OwnProgramPath()); }

}  // namespace corva
