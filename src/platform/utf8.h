#pragma once

// Well-formed UTF-8 (RFC 3629): no overlong form, no surrogate, nothing above U+10FFFF.
// The settings block's strings and the packer's input are held to this one rule.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corva {

// The length of the well-formed sequence that starts at byte `at` (< text.size()), or 0
// when none starts there. Inline: the block's string reader calls it for every character.
inline std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto inRange = [](char c, unsigned low, unsigned high) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= low && byte <= high;
  };
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  unsigned secondLow = 0x80, secondHigh = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;   // no overlong forms
    if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length || !inRange(text[at + 1], secondLow, secondHigh)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!inRange(text[at + i], 0x80, 0xBF)) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view text);

// Characters (code points) of well-formed UTF-8 text.
std::size_t Utf8Length(std::string_view utf8);

// UTF-16 in little-endian byte order (as the registry holds a string) as UTF-8; nullopt
// for an odd number of bytes or a surrogate without its pair.
std::optional<std::string> Utf16LeToUtf8(std::string_view bytes);

}  // namespace corva
