#include "platform/win/log_system.h"

#include <windows.h>

namespace corva::win {
namespace {

constexpr std::int64_t kFileTimeTicksPerMinute = 60LL * 10'000'000;

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

std::string LogRoot() {
  char value[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableA("LOCALAPPDATA", value, sizeof value);
  if (length == 0 || length >= sizeof value) return {};
  return std::string(value, length);
}

std::vector<std::string> LogFolders() { return {"CorvaSoft", "Trevalion"}; }

// One instant, read once and turned into local time, so that the offset is exact.
TLogTime LocalTimeNow() {
  FILETIME utc{};
  FILETIME local{};
  SYSTEMTIME parts{};
  ::GetSystemTimeAsFileTime(&utc);
  if (!::FileTimeToLocalFileTime(&utc, &local)) local = utc;
  ::FileTimeToSystemTime(&local, &parts);
  TLogTime time;
  time.year = parts.wYear;
  time.month = parts.wMonth;
  time.day = parts.wDay;
  time.hour = parts.wHour;
  time.minute = parts.wMinute;
  time.second = parts.wSecond;
  time.millisecond = parts.wMilliseconds;
  time.utcOffsetMinutes = static_cast<int>((Ticks(local) - Ticks(utc)) / kFileTimeTicksPerMinute);
  return time;
}

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace corva::win
