#pragma once

// The release file's words, which its reader (release.cpp) and its writer (release_text.cpp)
// share.

#include <array>
#include <cstddef>
#include <string_view>

namespace corva::release_format {

inline constexpr std::string_view kFormat1 = "CorvaRelease 1";
inline constexpr std::string_view kFormat2 = "CorvaRelease 2";
inline constexpr std::string_view kFormat3 = "CorvaRelease 3";
inline constexpr std::string_view kExpiresField = "expires";
inline constexpr std::string_view kDeltaField = "delta";
inline constexpr std::string_view kSignatureField = "signature";
inline constexpr std::string_view kRetireField = "retire";
// The fields after the first line, in their order; format 1 has the first four only.
// Formats 2 and 3 have them all, format 3 then its optional expires line and its delta lines.
inline constexpr std::array<std::string_view, 6> kFields = {"package",        "size",   "sha256",
                                                            "program-sha256", "serial", "rollout"};
inline constexpr std::size_t kFormat1Fields = 4;

}  // namespace corva::release_format
