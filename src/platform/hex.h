#pragma once

// Hex digits: how digests, keys and signatures travel as text (settings, the release file,
// log lines). Encoding writes lower case; reading accepts either case.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corva {

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// The value of a hex digit in either case, or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case hex digits per byte.
std::string HexEncode(std::span<const std::uint8_t> bytes);

// The bytes that pairs of hex digits (either case) stand for; nullopt for an odd number of
// digits or a character that is not one.
std::optional<std::string> HexDecode(std::string_view hex);

// Whether `text` is exactly `count` hex digits: in either case, or in lower case only.
bool IsHexDigits(std::string_view text, std::size_t count);
bool IsLowerHexDigits(std::string_view text, std::size_t count);

}  // namespace corva
