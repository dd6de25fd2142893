#pragma once

#include <string>

#include "platform/config/settings.h"

namespace corva {

// "http://" + ErrorPageHost + ":88/downloadComplete", the page used when "ErrorUrl" is empty.
std::string DefaultErrorUrl();

// Opens "ErrorUrl" (or DefaultErrorUrl) in the user's browser and returns at once.
void OpenErrorPage(const TSettings& settings);

}  // namespace corva
