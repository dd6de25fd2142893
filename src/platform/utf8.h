#pragma once

// Well-formed UTF-8 (RFC 3629): no overlong form, no surrogate, nothing above U+10FFFF.
// The settings block's strings and the packer's input are held to this one rule.

#include <cstddef>
#include <string_view>

namespace corva {

// The length of the well-formed sequence that starts at byte `at` (< text.size()), or 0
// when none starts there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

bool IsValidUtf8(std::string_view text);

}  // namespace corva
