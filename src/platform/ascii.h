#pragma once

// ASCII digits and letter case. Letter case is the only case folding the launcher does:
// names in code page 936 and protocol tokens compare their ASCII letters without regard to
// case and every other byte exactly.

#include <string>
#include <string_view>

namespace corva {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hex digit in either case, or -1.
constexpr int AsciiHexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes that pairs of hex digits stand for; `hex` holds hex digits only, an even number.
inline std::string HexBytes(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(AsciiHexValue(hex[2 * i]) * 16 + AsciiHexValue(hex[2 * i + 1]));
  return bytes;
}

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace corva
