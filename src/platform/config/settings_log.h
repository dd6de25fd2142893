#pragma once

// What the start's log line says of the settings: which are set, and of the URLs only the
// scheme, host and port. No other value: keys, digests, the server address and names
// stay out of the log.

#include "platform/config/settings.h"
#include "platform/log_line.h"

namespace corva {

// Adds "settings=<names of the set settings, comma-separated>" (or "none"), then
// "update-url=" and "error-url=" with LogOrigin of those that are set.
void AddSettingsToLog(TLogEvent& event, const TSettings& settings);

}  // namespace corva
