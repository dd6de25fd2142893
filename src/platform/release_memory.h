#pragma once

// Where a launcher keeps what it remembers of releases, per user: named text values (the
// per-user registry key on Windows, platform/win/user_release_memory.h; memory in tests).
// What the values mean, and the rules over them, are download/release_state.h's.

#include <optional>
#include <string>
#include <string_view>

namespace corva {

// Reads and writes are best effort; a write that fails is forgotten.
class TReleaseMemory {
 public:
  virtual ~TReleaseMemory() = default;
  virtual std::optional<std::string> Read(std::string_view name) = 0;
  virtual void Write(std::string_view name, const std::string& value) = 0;
  // The id a staged rollout places this machine by; the same at every start.
  virtual std::string MachineId() = 0;
};

namespace memory_value {
inline constexpr char kHighestSerial[] = "HighestSerial";
inline constexpr char kRetiredKeys[] = "RetiredKeys";
inline constexpr char kAcceptedProgramSha256[] = "AcceptedProgramSha256";
inline constexpr char kProgramMemo[] = "ProgramMemo";
inline constexpr char kFailedDeltaProgramSha256[] = "FailedDeltaProgramSha256";
inline constexpr char kMachineId[] = "MachineId";
}  // namespace memory_value

}  // namespace corva
