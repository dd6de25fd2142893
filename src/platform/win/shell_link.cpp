#include "platform/win/shell_link.h"

#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shobjidl.h>

#include "platform/ansi_text.h"
#include "platform/win/ansi.h"
#include "platform/win/handles.h"
#include "platform/win/system_error.h"

namespace corva::win {
namespace {

// The published identifiers, spelled out here: taking them from libuuid would link its
// whole table of identifiers (some 40 KiB) into the launcher.
constexpr CLSID kClsidShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace

std::string FolderOfPath(const std::string& path) { return path.substr(0, AfterLastSeparator(path, "\\")); }

void CreateShortcut(const std::string& target, const std::string& arguments, const std::string& linkPath,
                    const std::string& description) {
  // Declared first so that it is left last, after every interface has been released.
  const OleInitScope ole;

  ComPtr<IUnknown> object;
  HRESULT result = ::CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, kIidUnknown,
                                      object.put_void());
  if (FAILED(result)) throw SystemError("Cannot create the shell link object", static_cast<DWORD>(result));

  ComPtr<IShellLinkA> link;
  result = object->QueryInterface(kIidShellLinkA, link.put_void());
  if (FAILED(result)) throw SystemError("The shell link object lacks IShellLinkA", static_cast<DWORD>(result));
  ComPtr<IPersistFile> file;
  result = object->QueryInterface(kIidPersistFile, file.put_void());
  if (FAILED(result)) throw SystemError("The shell link object lacks IPersistFile", static_cast<DWORD>(result));

  // A shortcut that cannot be written costs the user nothing but the icon: the results of
  // the property and save calls are not looked at.
  link->SetPath(target.c_str());
  link->SetArguments(arguments.c_str());
  link->SetWorkingDirectory(FolderOfPath(target).c_str());
  link->SetDescription(description.c_str());
  file->Save(AnsiToWide(linkPath).c_str(), FALSE);
}

}  // namespace corva::win
