#include "platform/config/settings.h"

#include "platform/ansi_text.h"

namespace corva {

std::string TSettings::GetConfigValue(const std::string& key) const {
  if (!ConfigRoot) return {};
  const auto text = LookupConfigText(*ConfigRoot, AnsiToUtf8(key));
  if (!text) return {};
  return Utf8ToAnsi(*text);
}

}  // namespace corva
