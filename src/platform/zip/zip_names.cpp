#include "platform/zip/zip_names.h"

#include <array>

#include "platform/ascii.h"

namespace corva::zip {
namespace {

bool IsDeviceName(std::string_view bareName) {
  // Windows resolves a device name whatever extension follows it, and ignores the spaces
  // before that extension.
  std::string_view stem = bareName.substr(0, bareName.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  for (const std::string_view device : kDevices) {
    if (EqualsIgnoringAsciiCase(stem, device)) return true;
  }
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  return EqualsIgnoringAsciiCase(stem.substr(0, 3), "COM") || EqualsIgnoringAsciiCase(stem.substr(0, 3), "LPT");
}

bool IsForbiddenByte(unsigned char byte) {
  static constexpr std::string_view kForbidden = "<>:\"/\\|?*";
  return byte < 32 || kForbidden.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

std::string DecodeEntryName(std::string_view stored, bool utf8) {
  return utf8 ? Utf8ToAnsi(stored) : std::string(stored);
}

std::string_view BareName(std::string_view name, LeadBytePredicate isLeadByte) {
  return name.substr(AfterLastSeparator(name, "/\\:", isLeadByte));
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

std::optional<std::string_view> ExtractedName(std::string_view itemName, std::string_view mask,
                                              LeadBytePredicate isLeadByte) {
  const std::string_view bareName = BareName(itemName, isLeadByte);
  if (!MatchesMask(bareName, mask) || !IsSafeFileName(bareName, isLeadByte)) return std::nullopt;
  return bareName;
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
