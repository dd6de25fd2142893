#pragma once

#include <string>

namespace corva::win {

// Writes a shell link (".lnk") at `linkPath` that starts `target` with `arguments` in the
// target's own folder and shows `description`; a file already there is replaced. All
// strings are ANSI. Initialises OLE for the call and balances it on every path.
// Throws SystemError when the shell link object or one of its interfaces cannot be had;
// a failure to set a property or to save (e.g. a folder that does not exist, a name a file
// cannot hold) is silent and leaves no shortcut.
void CreateShortcut(const std::string& target, const std::string& arguments, const std::string& linkPath,
                    const std::string& description);

// The folder part of an ANSI path, up to and including its last backslash; "" without one.
// Double-byte characters are stepped over whole, so a trail byte 0x5C is not a separator.
std::string FolderOfPath(const std::string& path);

}  // namespace corva::win
