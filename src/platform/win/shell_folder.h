#pragma once

#include <string>

namespace corva::win {

// The per-user shell folder named `valueName` (e.g. "Desktop") as recorded under HKCU's
// Explorer "Shell Folders" key, with a trailing backslash; "" when the key or value is
// missing, the value is not REG_SZ or REG_EXPAND_SZ, or its data is empty. Environment
// references are left unexpanded. ANSI in and out; never throws.
std::string GetShellFolder(const std::string& valueName);

// The user's local application data folder (%LOCALAPPDATA%), created when missing, with a
// trailing backslash; "" when the shell cannot name it. ANSI; never throws.
std::string LocalAppDataFolder();

}  // namespace corva::win
