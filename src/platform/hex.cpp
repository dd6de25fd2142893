/*
 * Converts bytes to hex text through the digit table and back through HexDigitValue, which also
 * serves the two digit checks that differ only in whether upper case passes.
 */
#include "platform/hex.h"

namespace corva {
namespace {

bool AreHexDigits(std::string_view text, std::size_t count, bool lowerOnly) {
  if (text.size() != count) return false;
  for (const char c : text) {
    if (HexDigitValue(c) < 0 || (lowerOnly && c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

}  // namespace

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  std::string hex(2 * bytes.size(), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hex[2 * i] = kLowerHexDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kLowerHexDigits[bytes[i] & 0xF];
  }
  return hex;
}

std::optional<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigitValue(hex[2 * i]);
    const int low = HexDigitValue(hex[2 * i + 1]);
    // One bad character discards the whole result: "4g" has a low digit of -1 and gives nullopt,
    // while "4f" gives 4 * 16 + 15 = 79.
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<char>(high * 16 + low);
  }
  return bytes;
}

bool IsHexDigits(std::string_view text, std::size_t count) { return AreHexDigits(text, count, false); }
bool IsLowerHexDigits(std::string_view text, std::size_t count) { return AreHexDigits(text, count, true); }

}  // namespace corva
