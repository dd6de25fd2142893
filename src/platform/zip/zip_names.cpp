#include "platform/zip/zip_names.h"

#include <array>

namespace corva::zip {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsDeviceName(std::string_view bareName) {
  // Windows resolves a device name whatever extension follows it, and ignores the spaces
  // before that extension.
  std::string_view stem = bareName.substr(0, bareName.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view device : kDevices) {
    if (EqualsIgnoringCase(stem, device)) return true;
  }
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  return EqualsIgnoringCase(stem.substr(0, 3), "COM") || EqualsIgnoringCase(stem.substr(0, 3), "LPT");
}

bool IsForbiddenByte(unsigned char byte) {
  static constexpr std::string_view kForbidden = "<>:\"/\\|?*";
  return byte < 32 || kForbidden.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::string_view BareName(std::string_view name, LeadBytePredicate isLeadByte) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (isLeadByte(byte)) {
      ++i;  // the trail byte is part of the character, never a separator
    } else if (byte == '/' || byte == '\\' || byte == ':') {
      start = i + 1;
    }
  }
  return name.substr(start);
}

bool IsSafeFileName(std::string_view bareName, LeadBytePredicate isLeadByte) {
  if (bareName.empty() || bareName == "." || bareName == ".." || IsDeviceName(bareName)) return false;
  for (std::size_t i = 0; i < bareName.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bareName[i]);
    if (isLeadByte(byte)) {
      if (++i == bareName.size()) return false;  // a character cut in half
    } else if (IsForbiddenByte(byte)) {
      return false;
    }
  }
  return true;
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Greedy wildcard matching with one backtrack point: the last "*" seen.
  std::size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || LowerAscii(mask[m]) == LowerAscii(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace corva::zip
