/*
 * Finds per-user folders in two ways: by value name in the registry, or, for local application
 * data, by asking the shell. A failure gives an empty string. The backslash is added only to a
 * non-empty path, so a failed lookup does not turn into the root "\" when a file name is appended.
 */
#include "platform/win/shell_folder.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/ansi_text.h"
#include "platform/win/handles.h"

namespace corva::win {

namespace {

constexpr char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

std::string ReadFolderValue(HKEY key, const std::string& valueName) {
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer this call reports only type and size, so the second one can be given exactly
  // enough room; a value that grows in between fails there and gives "".
  if (::RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return {};

  std::string data(size, '\0');
  if (::RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return {};
  // Stored strings may lack their terminator or hold more behind it: the text ends at the
  // first NUL or with the data.
  data.resize(std::min<std::size_t>(size, data.size()));
  return data.substr(0, data.find('\0'));
}

}  // namespace

std::string GetShellFolder(const std::string& valueName) {
  UniqueRegKey key;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
  std::string folder = ReadFolderValue(key.get(), valueName);
  if (!folder.empty() && !EndsWithBackslash(folder)) folder += '\\';
  return folder;
}

std::string LocalAppDataFolder() {
  char buffer[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer)))
    return {};
  std::string folder = buffer;
  if (!folder.empty() && !EndsWithBackslash(folder)) folder += '\\';
  return folder;
}

}  // namespace corva::win
