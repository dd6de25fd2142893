#pragma once

// The server address handed to the client on its command line. The configured value may
// be wrapped in the client's URL scheme ("trevalion://...") and may lack "http://"; the
// client wants a plain HTTP URL. Works on the ANSI bytes as they are: only ASCII letters
// are compared without regard to case.

#include <string>
#include <string_view>

namespace corva {

inline constexpr std::string_view kClientSchemePrefix = "trevalion://";
inline constexpr std::string_view kHttpPrefix = "http://";

// "" for "". A value that begins with the scheme prefix (exact case) loses it and gains
// "http://" unless the rest already begins with it in any case; any other value is kept
// when it holds "http://" anywhere (any case), else gains the prefix.
std::string NormalizeServerUrl(std::string_view serverUrl);

}  // namespace corva
