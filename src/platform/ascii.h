#pragma once

// ASCII digits, decimal numbers and letter case. Letter case is the only case folding the launcher does:
// names in code page 936 and protocol tokens compare their ASCII letters without regard to
// case and every other byte exactly.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace corva {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number written in ASCII digits alone, at most `max`; nullopt for anything else
// (a sign, a blank, no digits, a larger number).
constexpr std::optional<std::uint64_t> ParseDecimalUpTo(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A length or an offset as HTTP writes it (leading zeros allowed), up to 2^63 - 1.
constexpr std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  const auto value = ParseDecimalUpTo(text, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// A number in the one form release files and remembered values write it: no leading
// zero, up to 2^64 - 1.
constexpr std::optional<std::uint64_t> ParseCanonicalDecimal(std::string_view text) {
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  return ParseDecimalUpTo(text, std::numeric_limits<std::uint64_t>::max());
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
