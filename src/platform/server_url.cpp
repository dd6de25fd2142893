#include "platform/server_url.h"

namespace corva {

namespace {

std::string AsciiLower(std::string_view text) {
  std::string low(text);
  for (char& c : low) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return low;
}

}  // namespace

std::string NormalizeServerUrl(std::string_view serverUrl) {
  if (serverUrl.empty()) return {};
  const std::string low = AsciiLower(serverUrl);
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
