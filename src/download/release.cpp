#include "download/release.h"

#include <array>
#include <charconv>

#include "platform/hex.h"
#include "platform/http/http_url.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace corva {
namespace {

constexpr std::string_view kFirstLine = "CorvaRelease 1";
constexpr std::string_view kSignatureField = "signature";
// The fields after the first line, in their order.
constexpr std::array<std::string_view, 4> kFields = {"package", "size", "sha256", "program-sha256"};

// The next line of `text` without its LF, which must be there; nullopt when there is none.
std::optional<std::string_view> TakeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

// The value of the line "<name> <value>", nullopt when the line is not that.
std::optional<std::string_view> FieldValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() + 1 || line.substr(0, name.size()) != name || line[name.size()] != ' ')
    return std::nullopt;
  return line.substr(name.size() + 1);
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return size;
}

bool IsPackageReference(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return !text.empty();
}

// The fields of the signed part, nullopt when they are not all there as they must be.
std::optional<TRelease> ParseSignedPart(std::string_view text) {
  if (TakeLine(text) != kFirstLine) return std::nullopt;
  std::array<std::string_view, kFields.size()> values;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const auto line = TakeLine(text);
    const auto value = line ? FieldValue(*line, kFields[i]) : std::nullopt;
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  if (!text.empty()) return std::nullopt;
  const auto size = ParseSize(values[1]);
  if (!IsPackageReference(values[0]) || !size || !IsLowerHexDigits(values[2], 2 * kSha256Size) ||
      !IsLowerHexDigits(values[3], 2 * kSha256Size))
    return std::nullopt;
  return TRelease{std::string(values[0]), *size, std::string(values[2]), std::string(values[3])};
}

}  // namespace

bool IsP256HexText(std::string_view text) { return IsHexDigits(text, 2 * kP256PublicKeySize); }

TReleaseReading ReadRelease(std::string_view file, std::string_view publicKeyHex) {
  if (file.size() > kMaxReleaseFileSize) return {TReleaseFault::kTooLarge, {}};
  if (!IsP256HexText(publicKeyHex)) return {TReleaseFault::kBadKey, {}};
  // The signature line is the last one; everything before it is signed.
  if (file.empty() || file.back() != '\n') return {TReleaseFault::kMalformed, {}};
  const std::size_t lastLine = file.rfind('\n', file.size() - 2) + 1;  // npos + 1 == 0
  const std::string_view signedPart = file.substr(0, lastLine);
  const auto signature = FieldValue(file.substr(lastLine, file.size() - lastLine - 1), kSignatureField);
  const auto release = ParseSignedPart(signedPart);
  if (!release || !signature || !IsP256HexText(*signature)) return {TReleaseFault::kMalformed, {}};
  if (!VerifyP256Signature(*HexDecode(publicKeyHex), signedPart, *HexDecode(*signature)))
    return {TReleaseFault::kBadSignature, {}};
  return {TReleaseFault::kNone, *release};
}

std::string ReleaseSignedPart(const TRelease& release) {
  std::string text = std::string(kFirstLine) + "\n";
  const std::string values[] = {release.package, std::to_string(release.size), release.sha256, release.programSha256};
  for (std::size_t i = 0; i < kFields.size(); ++i) text += std::string(kFields[i]) + " " + values[i] + "\n";
  return text;
}

std::optional<std::string> PackageUrl(std::string_view releaseUrl, std::string_view package) {
  const auto base = http::ParseUrl(releaseUrl);
  if (!base || !IsPackageReference(package)) return std::nullopt;
  const auto url = http::ResolveLocation(*base, package);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  if (base->scheme == "https" && url->scheme != "https") return std::nullopt;
  return url->scheme + "://" + http::HostHeaderValue(*url) + url->target;
}

}  // namespace corva
