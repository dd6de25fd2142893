#pragma once

// ASCII digits and letter case. Letter case is the only case folding the launcher does:
// names in code page 936 and protocol tokens compare their ASCII letters without regard to
// case and every other byte exactly.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace corva {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of up to 2^63-1 written in ASCII digits alone; nullopt for anything else
// (a sign, a blank, no digits, more).
constexpr std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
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
