#pragma once

// Entry names as the extraction uses them: decoded into the ANSI code page, cut to the
// bare file name, matched against a mask, and checked before anything is written. Only a
// bare name that passes IsSafeFileName is ever joined to the folder extracted into, so no
// name can reach outside it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/ansi_text.h"

namespace corva::zip {

// An entry is written under a temporary name, the prefix, a unique part and ".tmp", until
// it is complete; the mask tells such files, left by a run that was killed, from all others.
inline constexpr char kTemporaryEntryPrefix[] = "crv";
inline constexpr char kTemporaryEntrySuffix[] = ".tmp";
inline constexpr char kTemporaryEntryMask[] = "crv*.tmp";

// The stored name in the ANSI code page: a name flagged UTF-8 is converted from UTF-8,
// any other name is taken as ANSI bytes already.
std::string DecodeEntryName(std::string_view stored, bool utf8);

// The part of `name` after its last "/", "\" or ":".
std::string_view BareName(std::string_view name, LeadBytePredicate isLeadByte = IsAnsiLeadByte);

// A bare name that Windows would create as a plain file in the folder itself: not empty,
// "." or "..", not a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an
// extension), and free of the characters <>:"/\|?* and control characters.
bool IsSafeFileName(std::string_view bareName, LeadBytePredicate isLeadByte = IsAnsiLeadByte);

// The entries an installation extracts: the client program. The packer applies the same
// rule to a package before a launcher is packed for it.
inline constexpr std::string_view kProgramMask = "*.exe";

// The bare name under which an extraction selecting `mask` writes the (file) entry named
// `itemName`, or nothing when it writes no such entry: the name does not match, or
// IsSafeFileName refuses it.
std::optional<std::string_view> ExtractedName(std::string_view itemName, std::string_view mask,
                                              LeadBytePredicate isLeadByte = IsAnsiLeadByte);

// Whether `name` matches `mask`, where "*" stands for any run of bytes and "?" for one
// byte; ASCII letters compare without regard to case.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace corva::zip
