/*
 * Turns the bytes of a release file into a TRelease, refusing the whole file when one line is out
 * of form. ReadRelease checks the size and the key setting, has SplitReleaseFile cut off the last
 * line and parse what precedes it, then tries the keys on exactly those bytes; the fields leave it
 * only when one verifies. The Take helpers share a cursor, a string_view passed by reference that
 * moves past what they accept, so the order of calls in ParseSignedPart is the line order the
 * format allows. Nothing is kept between calls.
 */
#include "download/release.h"

#include <algorithm>
#include <array>

#include "download/release_format.h"
#include "platform/ascii.h"
#include "platform/hex.h"
#include "platform/http/http_url.h"
#include "platform/sha256.h"
#include "platform/signature.h"

namespace corva {
namespace {

using namespace release_format;

// The next line of `text` without its LF, which must be there; nullopt when there is none.
std::optional<std::string_view> TakeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  // Without an LF the cursor stays where it was; an empty line is different, and comes back as an
  // empty view.
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

// The value of the line "<name> <value>", nullopt when the line is not that.
std::optional<std::string_view> FieldValue(std::string_view line, std::string_view name) {
  // An empty value is refused: for the name "size", "size 7" has 6 characters and passes, "size "
  // has 5 and does not. The length test also keeps the index of the space inside the line.
  if (line.size() <= name.size() + 1 || line.substr(0, name.size()) != name || line[name.size()] != ' ')
    return std::nullopt;
  return line.substr(name.size() + 1);
}

// The value of the next line of `text` when it is "<name> <value>", which is then taken;
// nullopt, taking nothing, when it is not.
std::optional<std::string_view> TakeField(std::string_view& text, std::string_view name) {
  // Read through a copy, so that an absent optional line is still there for the next reader.
  std::string_view rest = text;
  const auto line = TakeLine(rest);
  const auto value = line ? FieldValue(*line, name) : std::nullopt;
  if (value) text = rest;
  return value;
}

bool IsPackageReference(std::string_view text) {
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and refused as
    // if they were control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  }
  return !text.empty();
}

// "<source> <patch> <size> <sha256>", nullopt for anything else.
std::optional<TReleaseDelta> ParseDelta(std::string_view value) {
  std::array<std::string_view, 4> parts;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    parts[i] = value.substr(0, space);
    value.remove_prefix(space + 1);
  }
  parts.back() = value;  // a space in it fails its hex check
  const auto size = ParseCanonicalDecimal(parts[2]);
  if (!IsLowerHexDigits(parts[0], 2 * kSha256Size) || !IsPackageReference(parts[1]) || !size ||
      !IsLowerHexDigits(parts[3], 2 * kSha256Size))
    return std::nullopt;
  return TReleaseDelta{std::string(parts[0]), std::string(parts[1]), *size, std::string(parts[3])};
}

// The delta lines at the start of `text`, each source once; nullopt when one is malformed.
std::optional<std::vector<TReleaseDelta>> TakeDeltas(std::string_view& text) {
  std::vector<TReleaseDelta> deltas;
  // A line that is no delta ends the loop untaken and is left for the retire loop in
  // ParseSignedPart to judge.
  while (const auto value = TakeField(text, kDeltaField)) {
    auto delta = ParseDelta(*value);
    // With each source named once, the first match in DeltaFrom is the only one.
    if (!delta || std::any_of(deltas.begin(), deltas.end(), [&](const TReleaseDelta& other) {
          return other.sourceProgramSha256 == delta->sourceProgramSha256;
        }))
      return std::nullopt;
    deltas.push_back(std::move(*delta));
  }
  return deltas;
}

// The fields of the signed part, nullopt when they are not all there as they must be.
std::optional<TRelease> ParseSignedPart(std::string_view text) {
  const auto first = TakeLine(text);
  // An empty text is refused here too: nullopt is unequal to all three names.
  if (first != kFormat1 && first != kFormat2 && first != kFormat3) return std::nullopt;
  const std::size_t count = first == kFormat1 ? kFormat1Fields : kFields.size();
  // Format 1 stops before the last two fields, so serial "0" and rollout "100" stay and pass
  // through the same checks below as values read from a file.
  std::array<std::string_view, kFields.size()> values{"", "", "", "", "0", "100"};
  for (std::size_t i = 0; i < count; ++i) {
    const auto line = TakeLine(text);
    const auto value = line ? FieldValue(*line, kFields[i]) : std::nullopt;
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  const auto expiresText = first == kFormat3 ? TakeField(text, kExpiresField) : std::nullopt;
  const auto expires = expiresText ? ParseCanonicalDecimal(*expiresText) : std::nullopt;
  // A bad number must refuse the file, since an empty expires would read as a release that never
  // expires.
  if (expiresText && !expires) return std::nullopt;
  auto deltas = first == kFormat3 ? TakeDeltas(text) : std::vector<TReleaseDelta>{};
  if (!deltas) return std::nullopt;
  std::vector<std::string> retired;
  while (count == kFields.size() && !text.empty()) {
    const auto line = TakeLine(text);
    const auto key = line ? FieldValue(*line, kRetireField) : std::nullopt;
    if (!key || !IsLowerHexDigits(*key, 2 * kP256PublicKeySize) ||
        std::find(retired.begin(), retired.end(), *key) != retired.end())
      return std::nullopt;
    retired.emplace_back(*key);
  }
  // Only format 1 can have text left here; the loop above runs until the text is empty or a line
  // fails.
  if (!text.empty()) return std::nullopt;
  const auto size = ParseCanonicalDecimal(values[1]);
  const auto serial = ParseCanonicalDecimal(values[4]);
  const auto rollout = ParseCanonicalDecimal(values[5]);
  // The bound of 100 also makes the narrowing of rollout to unsigned lossless.
  if (!IsPackageReference(values[0]) || !size || !IsLowerHexDigits(values[2], 2 * kSha256Size) ||
      !IsLowerHexDigits(values[3], 2 * kSha256Size) || !serial || !rollout || *rollout > 100)
    return std::nullopt;
  return TRelease{std::string(values[0]), *size,   std::string(values[2]),
                  std::string(values[3]), *serial, static_cast<unsigned>(*rollout),
                  expires,                std::move(*deltas),     std::move(retired)};
}

// Both views point into the file's buffer and are valid only as long as it is; the release owns
// its strings.
struct TReleaseParts {
  TRelease release;
  std::string_view signedPart;
  std::string_view signature;  // 128 hex digits
};

// The fields and the signature of a well-formed file, nullopt for any other.
std::optional<TReleaseParts> SplitReleaseFile(std::string_view file) {
  // The signature line is the last one; everything before it is signed.
  if (file.empty() || file.back() != '\n') return std::nullopt;
  // The search starts before the final LF. For "a\nb\n" it finds the LF at 1, so the last line
  // starts at 2 and is "b". A file of one line gives 0, an empty signed part, which
  // ParseSignedPart refuses.
  const std::size_t lastLine = file.rfind('\n', file.size() - 2) + 1;  // npos + 1 == 0
  const std::string_view signedPart = file.substr(0, lastLine);
  const auto signature = FieldValue(file.substr(lastLine, file.size() - lastLine - 1), kSignatureField);
  auto release = ParseSignedPart(signedPart);
  if (!release || !signature || !IsP256HexText(*signature)) return std::nullopt;
  return TReleaseParts{std::move(*release), signedPart, *signature};
}

}  // namespace

bool IsP256HexText(std::string_view text) { return IsHexDigits(text, 2 * kP256PublicKeySize); }

std::optional<std::vector<std::string>> ParsePublicKeys(std::string_view setting) {
  std::vector<std::string> keys;
  for (;;) {
    const std::size_t comma = setting.find(',');
    const std::string_view key = setting.substr(0, comma);
    // An empty setting, a trailing comma or a space beside the comma leaves a piece that is not
    // 128 hex digits, and a third key is refused by the count.
    if (!IsP256HexText(key) || keys.size() == 2) return std::nullopt;
    // Lower case, so that a signer compares equal to the same key in a retire line.
    keys.push_back(LowerAscii(key));
    if (comma == std::string_view::npos) return keys;
    setting.remove_prefix(comma + 1);
  }
}

TReleaseReading ReadRelease(std::string_view file, std::string_view publicKeys) {
  if (file.size() > kMaxReleaseFileSize) return {TReleaseFault::kTooLarge, {}, {}};
  const auto keys = ParsePublicKeys(publicKeys);
  if (!keys) return {TReleaseFault::kBadKey, {}, {}};
  auto parts = SplitReleaseFile(file);
  if (!parts) return {TReleaseFault::kMalformed, {}, {}};
  for (const std::string& key : *keys) {
    // The dereferenced HexDecode results rely on the hex checks made in ParsePublicKeys and
    // SplitReleaseFile. The signature covers the bytes as received, not fields written out again.
    if (VerifyP256Signature(*HexDecode(key), parts->signedPart, *HexDecode(parts->signature)))
      return {TReleaseFault::kNone, std::move(parts->release), key};
  }
  return {TReleaseFault::kBadSignature, {}, {}};
}

std::optional<TRelease> ReadReleaseFieldsUnchecked(std::string_view file) {
  if (file.size() > kMaxReleaseFileSize) return std::nullopt;
  // A signature line of the right form is still required; only its verification is left out.
  auto parts = SplitReleaseFile(file);
  if (!parts) return std::nullopt;
  return std::move(parts->release);
}

const TReleaseDelta* DeltaFrom(const TRelease& release, std::string_view programSha256) {
  const std::string source = LowerAscii(programSha256);
  for (const TReleaseDelta& delta : release.deltas) {
    // The pointer leads into release.deltas, so it must not outlive the release or a change to
    // that vector.
    if (delta.sourceProgramSha256 == source) return &delta;
  }
  return nullptr;
}

std::optional<std::string> PackageUrl(std::string_view releaseUrl, std::string_view package) {
  const auto base = http::ParseUrl(releaseUrl);
  if (!base || !IsPackageReference(package)) return std::nullopt;
  const auto url = http::ResolveLocation(*base, package);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  // The opposite change, from http to https, is allowed.
  if (base->scheme == "https" && url->scheme != "https") return std::nullopt;
  return url->scheme + "://" + http::HostHeaderValue(*url) + url->target;
}

}  // namespace corva
