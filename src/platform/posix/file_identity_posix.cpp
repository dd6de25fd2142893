#include <sys/stat.h>

#include "platform/file_identity.h"

namespace corva {

std::optional<TFileIdentity> ReadFileIdentity(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto nanoseconds = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000000000u +
                           static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
  return TFileIdentity{static_cast<std::uint64_t>(status.st_size), nanoseconds,
                       static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace corva
