#include "platform/server_url.h"

#include "platform/ascii.h"

namespace corva {

namespace {

}  // namespace

std::string NormalizeServerUrl(std::string_view serverUrl) {
  if (serverUrl.empty()) return {};
  const std::string low = LowerAscii(serverUrl);
  const std::string prefix(kHttpPrefix);

  if (serverUrl.starts_with(kClientSchemePrefix)) {
    const std::string_view rest = serverUrl.substr(kClientSchemePrefix.size());
    if (std::string_view(low).substr(kClientSchemePrefix.size()).starts_with(kHttpPrefix)) return std::string(rest);
    return prefix + std::string(rest);
  }
  if (low.find(kHttpPrefix) != std::string::npos) return std::string(serverUrl);
  return prefix + std::string(serverUrl);
}

}  // namespace corva
