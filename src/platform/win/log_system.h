#pragma once

// What the log (platform/log_file.h) asks of Windows: where it lives, the local time with
// its offset, this process's id.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/log_line.h"

namespace corva::win {

// %LOCALAPPDATA% (ANSI), the root of the log's folders; "" when it is not set.
std::string LogRoot();
// The folders under LogRoot that hold the log: CorvaSoft\Trevalion.
std::vector<std::string> LogFolders();
// Now, in local time, with the offset that applies now.
TLogTime LocalTimeNow();
std::uint32_t CurrentProcessId();

}  // namespace corva::win
