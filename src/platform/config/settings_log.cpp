#include "platform/config/settings_log.h"

namespace corva {

void AddSettingsToLog(TLogEvent& event, const TSettings& settings) {
  std::string names;
  for (const TSettingInfo& info : setting::kAll) {
    if (settings.GetConfigValue(std::string(info.name)).empty()) continue;
    if (!names.empty()) names += ',';
    names += info.name;
  }
  event.Add("settings", names.empty() ? "none" : names);
  const std::pair<const char*, const char*> urls[] = {{"update-url", setting::kUpdateUrl},
                                                      {"error-url", setting::kErrorUrl}};
  for (const auto& [key, name] : urls) {
    const std::string url = settings.GetConfigValue(name);
    if (!url.empty()) event.Add(key, LogOrigin(url));
  }
}

}  // namespace corva
