#pragma once

// Text in the ANSI code page (code page 936 on the target systems), the launcher's own
// text: conversions to and from UTF-8, and paths split by characters rather than bytes,
// since the second byte of a double-byte character may be any byte, "\" included, and is
// never a separator.

#include <cstddef>
#include <string>
#include <string_view>

namespace corva {

// On Windows a character the code page lacks becomes its default character; the host
// keeps the bytes as they are.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

// Whether a byte starts a double-byte character.
using LeadBytePredicate = bool (*)(unsigned char byte);

// The platform's predicate: the thread's ANSI code page on Windows; on the host, where
// names stay bytes, no byte leads.
bool IsAnsiLeadByte(unsigned char byte);

// The offset just past the last character of `path` that is one of `separators`, or 0.
std::size_t AfterLastSeparator(std::string_view path, std::string_view separators,
                               LeadBytePredicate isLeadByte = IsAnsiLeadByte);

// Whether the last character of `path` is a backslash (not the trail byte of another).
bool EndsWithBackslash(std::string_view path, LeadBytePredicate isLeadByte = IsAnsiLeadByte);

}  // namespace corva
