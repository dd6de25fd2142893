#pragma once

// What the text settings may hold, for the packer, which refuses a block that breaks a
// rule, and for the launcher, which ignores a machine policy's value that does: a URL that
// fits a request or a command line, a server address the client can be handed, a name
// Windows takes for a file. Plain functions over UTF-8 text.

#include <cstddef>
#include <string_view>

namespace corva {

// Longer URLs are refused by browsers and servers alike.
inline constexpr std::size_t kMaxUrlLength = 2048;
// Characters; the desktop folder's path and ".lnk" must still fit in a Windows path.
inline constexpr std::size_t kMaxShortcutNameLength = 200;

enum class TValueFault {
  kNone,
  kTooLong,             // more characters than the setting's limit
  kSpace,               // a URL holds a space
  kControlCharacter,    // below U+0020, or U+007F
  kNotHttpUrl,          // UpdateUrl or ErrorUrl is no http:// or https:// URL
  kHttpsServer,         // ServerUrl names https, which the client would get as "http://https://..."
  kForbiddenCharacter,  // shortcutsName holds one of \ / : * ? " < > |
};

struct TValueCheck {
  TValueFault fault = TValueFault::kNone;
  std::size_t at = 0;  // the byte the fault is at, for a character that may not stand there
};

// Characters a Windows file name may not hold, besides the control characters.
inline constexpr std::string_view kForbiddenInFileNames = "\\/:*?\"<>|";

// At most kMaxUrlLength characters, no space and no control character.
TValueCheck CheckUrlText(std::string_view url);
// A URL's text that the HTTP client reads as http:// or https://.
TValueCheck CheckUpdateUrl(std::string_view url);
// A URL's text that does not name https (after the client's scheme prefix, if any).
TValueCheck CheckServerUrl(std::string_view url);
// At most kMaxShortcutNameLength characters, none a file name may not hold.
TValueCheck CheckShortcutName(std::string_view name);

// The check of setting `name` (UpdateUrl, ServerUrl, ErrorUrl, shortcutsName); no fault
// for any other name and for "" (not configured).
TValueCheck CheckSettingText(std::string_view name, std::string_view value);

}  // namespace corva
