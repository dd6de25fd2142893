#include "platform/failure_log.h"

#include <string>

namespace corva {

std::string_view FailureWord(TFailureKind kind) {
  switch (kind) {
    case TFailureKind::kUrl:
      return "url";
    case TFailureKind::kNameLookup:
      return "name-lookup";
    case TFailureKind::kConnect:
      return "connect";
    case TFailureKind::kSocket:
    case TFailureKind::kClosed:
      return "connection";
    case TFailureKind::kStall:
    case TFailureKind::kHeadTimeout:
      return "stall";
    case TFailureKind::kTlsHandshake:
    case TFailureKind::kTls:
    case TFailureKind::kTlsCut:
      return "tls";
    case TFailureKind::kCertificate:
      return "certificate";
    case TFailureKind::kProxy:
      return "proxy";
    case TFailureKind::kProxyAuth:
      return "proxy-auth";
    case TFailureKind::kHeadMalformed:
    case TFailureKind::kHeadTooLarge:
    case TFailureKind::kInterimLimit:
    case TFailureKind::kFraming:
      return "framing";
    case TFailureKind::kRedirectLimit:
    case TFailureKind::kRedirectRefused:
      return "redirect";
    case TFailureKind::kStatus:
      return "status";
    case TFailureKind::kSetting:
      return "setting";
    case TFailureKind::kReleaseTooLarge:
    case TFailureKind::kReleaseMalformed:
      return "release-malformed";
    case TFailureKind::kReleaseSignature:
      return "release-signature";
    case TFailureKind::kReleaseOlder:
      return "release-older";
    case TFailureKind::kReleaseKeyRetired:
      return "release-key-retired";
    case TFailureKind::kReleaseExpired:
      return "release-expired";
    case TFailureKind::kPackageRange:
      return "range";
    case TFailureKind::kPackageSize:
      return "size";
    case TFailureKind::kPackageDigest:
      return "digest";
    case TFailureKind::kPatchHeader:
      return "patch-header";
    case TFailureKind::kPatchControl:
      return "patch-control";
    case TFailureKind::kPatchOverrun:
      return "patch-overrun";
    case TFailureKind::kPatchSeek:
      return "patch-seek";
    case TFailureKind::kPatchCut:
      return "patch-cut";
    case TFailureKind::kPatchCorrupt:
      return "patch-corrupt";
    case TFailureKind::kPatchTrailing:
      return "patch-trailing";
    case TFailureKind::kRebuiltDigest:
      return "rebuilt-digest";
    case TFailureKind::kDiskFull:
      return "disk-full";
    case TFailureKind::kFile:
      return "file";
    case TFailureKind::kCancelled:
      return "cancelled";
    case TFailureKind::kUnexpected:
      break;
  }
  return "unexpected";
}

namespace {

// Small codes (Win32, errno) in decimal, as the system's documentation lists them; status
// codes (SSPI's, HRESULTs) in hex.
std::string CodeText(std::uint32_t code) {
  if (code < 0x10000) return LogNumber(code);
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(code >> shift) & 0xF];
  return text;
}

// Messages the worker writes itself, from fixed words and the install folder's paths.
bool HasOwnMessage(TFailureKind kind) {
  switch (kind) {
    case TFailureKind::kSetting:
    case TFailureKind::kReleaseTooLarge:
    case TFailureKind::kReleaseMalformed:
    case TFailureKind::kReleaseSignature:
    case TFailureKind::kReleaseOlder:
    case TFailureKind::kReleaseKeyRetired:
    case TFailureKind::kReleaseExpired:
    case TFailureKind::kPackageSize:
    case TFailureKind::kPackageRange:
    case TFailureKind::kPackageDigest:
    case TFailureKind::kPatchHeader:
    case TFailureKind::kPatchControl:
    case TFailureKind::kPatchOverrun:
    case TFailureKind::kPatchSeek:
    case TFailureKind::kPatchCut:
    case TFailureKind::kPatchCorrupt:
    case TFailureKind::kPatchTrailing:
    case TFailureKind::kRebuiltDigest:
    case TFailureKind::kDiskFull:
    case TFailureKind::kFile:
    case TFailureKind::kUnexpected:
      return true;
    default:
      return false;
  }
}

}  // namespace

TLogEvent FailureEvent(const TFailure& failure, std::string_view host, std::string_view systemText,
                       std::string_view message) {
  TLogEvent event("failure");
  event.Add("kind", FailureWord(failure.Kind()));
  if (failure.HttpStatus() != 0) event.Add("status", failure.HttpStatus());
  if (failure.SystemCode() != 0) {
    event.Add("code", CodeText(failure.SystemCode()));
    if (!systemText.empty()) event.Add("error", systemText);
  }
  if (!host.empty()) event.Add("host", host);
  if (HasOwnMessage(failure.Kind())) event.Add("text", message);
  return event;
}

}  // namespace corva
